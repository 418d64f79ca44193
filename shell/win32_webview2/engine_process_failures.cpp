// Process failures: a dead or busy engine process and the way back to a
// working page.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

HRESULT Engine::Impl::subscribe_process_failures() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_ProcessFailed(
        ProcessFailed::make([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                if (auto self = weak.lock())
                    self->on_process_failed(kind);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

// A process of the engine ended (ProcessFailed). Browser process: the
// web view is closed for good, so environment and controller are made
// again. Render process of the top document ended: the page is loaded
// again in a new one. The top document's renderer hangs: busy, not
// dead (on_unresponsive). Any other (a frame's renderer, GPU, utility
// and the like): the engine copes itself, nothing to do.
void Engine::Impl::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (closed)
        return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
        return on_unresponsive();
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const bool render = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (!browser && !render)
        return;
    // A dead process answers nothing: there is no busy page to ask
    // about. Not from inside this handler: the backend's question is
    // window work.
    defer_end_busy();
    if (unload_done) {
        // The page that was asked to go is gone with its process.
        finish_unload(Unload::done);
        return;
    }
    const bool within_budget = options.recovery.take(RecoveryBudget::Clock::now());
    if (browser) {
        // Nothing of it answers any more; the document is gone, and with
        // it what it made. From now on a navigation asked for (the
        // hand-over's) waits for the new web view, if one comes.
        is_ready = false;
        recovering = within_budget;
        ++top_generation;
        if (callbacks.page_committed)
            callbacks.page_committed();
        // Let go of the dead objects before the window changes (leaving
        // fullscreen resizes it): every call on them fails. Not inside
        // this handler, which the dead web view raised.
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak] {
            if (auto self = weak.lock())
                self->drop_webview();
        });
    }
    // The document that held a fullscreen element has gone with its
    // process, and past the budget no new one comes to say so.
    leave_fullscreen_later();
    if (!within_budget) {
        if (!gave_up)
            notice(std::string("the web view's ") + (browser ? "browser" : "page") +
                   " process failed again, " + std::to_string(options.recovery.most()) +
                   " recoveries within " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(options.recovery.within())
                           .count()) +
                   " s: the window is left as it is");
        gave_up = true;
        return;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    defer([weak, browser] {
        auto self = weak.lock();
        if (!self || self->closed)
            return;
        if (browser)
            return self->recreate();
        // Reload shows the document again; a navigation not yet
        // committed (the hand-over, say) is asked for again instead.
        const HRESULT hr = self->requested.empty()
                               ? self->webview->Reload()
                               : self->webview->Navigate(widen(self->requested).c_str());
        if (FAILED(hr))
            self->recreate();
    });
}

// The renderer of the top document has not answered for a while (the
// engine says so every few seconds until it does). A long script is
// not a crash: nothing is reloaded; the writer is asked once it has
// lasted busy_patience. The engine says nothing when the page answers
// again, so a script is sent to it: the renderer runs it only once it
// is free again, and its completion is the sign.
void Engine::Impl::on_unresponsive() {
    if (!webview || recovering)
        return;
    if (!busy) {
        busy = true;
        arm_busy_timer();
    }
    if (probe_out)
        return;
    probe_out = true;
    const std::uint64_t probe = ++busy_probe;
    std::weak_ptr<Impl> weak = weak_from_this();
    auto done = ScriptExecuted::make([weak, probe](HRESULT, LPCWSTR) {
        // Whatever the outcome: a renderer that completes anything
        // answers again (a failure means the document went, which
        // ends the busy spell as well).
        if (auto self = weak.lock())
            self->defer([weak, probe] {
                if (auto self = weak.lock())
                    self->on_probe_answered(probe);
            });
        return S_OK;
    });
    if (FAILED(webview->ExecuteScript(L"0", done.get())))
        probe_out = false; // asked again at the next report
}

void Engine::Impl::arm_busy_timer() {
    const auto ms = std::max<std::chrono::milliseconds::rep>(options.busy_patience.count(), 1);
    ::SetTimer(deferrer, busy_timer_id, static_cast<UINT>(ms), nullptr);
}

void Engine::Impl::on_probe_answered(std::uint64_t probe) {
    if (probe != busy_probe)
        return; // a probe of an earlier spell
    probe_out = false;
    end_busy();
}

void Engine::Impl::on_busy_patience_spent() {
    if (closed || !busy || busy_asked)
        return;
    busy_asked = true;
    if (callbacks.busy_page)
        callbacks.busy_page(true);
}

// The page answers again, or its document or process is gone: no more
// busy page, and the question, if out, goes.
void Engine::Impl::end_busy() {
    if (deferrer != nullptr)
        ::KillTimer(deferrer, busy_timer_id);
    const bool asked = busy_asked;
    busy = false;
    busy_asked = false;
    probe_out = false;
    ++busy_probe; // a probe still out belongs to a spell that is over
    if (asked && !closed && callbacks.busy_page)
        callbacks.busy_page(false);
}

void Engine::Impl::defer_end_busy() {
    std::weak_ptr<Impl> weak = weak_from_this();
    defer([weak] {
        if (auto self = weak.lock())
            self->end_busy();
    });
}

void Engine::Impl::answer_busy_page(bool reload) {
    if (closed || !busy_asked)
        return;
    busy_asked = false;
    if (!reload) {
        // Asked again after as long, if it still does not answer.
        if (busy)
            arm_busy_timer();
        return;
    }
    end_busy();
    if (!webview)
        return;
    // As the writer asked; a navigation not yet committed (the
    // hand-over) is asked for again instead, as after a crash.
    const HRESULT hr =
        requested.empty() ? webview->Reload() : webview->Navigate(widen(requested).c_str());
    if (FAILED(hr))
        notice("cannot reload the busy page: " + hresult_text(hr));
}

} // namespace wf::shell::webview2
