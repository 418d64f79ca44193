// Closing: unloading the page for a close and waiting for the engine's
// processes to end.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

// The events of a close: the page's window.close(), and the completion
// of the navigation that unloads the page (NavigationStarting, with the
// other navigations, names it).
HRESULT Engine::Impl::subscribe_closing() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_WindowCloseRequested(
        WindowCloseRequested::make([weak](ICoreWebView2*, IUnknown*) {
            auto self = weak.lock();
            if (self && !self->closed && self->callbacks.close_requested)
                self->callbacks.close_requested();
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return webview->add_NavigationCompleted(
        NavigationCompleted::make([weak](ICoreWebView2*,
                                         ICoreWebView2NavigationCompletedEventArgs* args) {
            auto self = weak.lock();
            if (!self || !self->unload_done)
                return S_OK;
            UINT64 id = 0;
            // Another navigation's end (one that was under way when the
            // close came) says nothing about ours, also when it comes
            // before ours has started: Navigate only asks, and a page
            // still loading completes meanwhile, with its document
            // still there to be asked.
            if (!self->unload_navigation || FAILED(args->get_NavigationId(&id)) ||
                id != *self->unload_navigation)
                return S_OK;
            BOOL success = FALSE;
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            (void)args->get_IsSuccess(&success);
            (void)args->get_WebErrorStatus(&status);
            // A page that keeps itself (the user chose to stay) ends the
            // navigation as cancelled. Any other failure still left the
            // page: about:blank cannot fail to load once the old
            // document agreed to go.
            const Unload result =
                !success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                    ? Unload::stayed
                    : Unload::done;
            self->defer([weak, result] {
                if (auto self = weak.lock())
                    self->finish_unload(result);
            });
            return S_OK;
        }).get(),
        &token);
}

void Engine::Impl::unload_page(std::function<void(Unload)> done, bool ask) {
    if (!ask)
        unload_quietly = true;
    if (unload_done)
        return; // already asking; its question, if any, is up
    if (closed || !webview) {
        defer([done = std::move(done)] { done(Unload::done); });
        return;
    }
    unload_done = std::move(done);
    unload_navigation.reset();
    const HRESULT hr = webview->Navigate(L"about:blank");
    if (FAILED(hr)) {
        // A web view that takes no navigation has no page to ask.
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak] {
            if (auto self = weak.lock())
                self->finish_unload(Unload::done);
        });
    }
}

void Engine::Impl::finish_unload(Unload result) {
    if (!unload_done)
        return;
    auto done = std::move(unload_done);
    unload_done = nullptr;
    unload_navigation.reset();
    auto held = std::move(held_navigation);
    held_navigation.reset();
    // The page stays: a navigation that waited (the hand-over) goes on.
    if (result == Unload::stayed && held && webview && !closed &&
        SUCCEEDED(webview->Navigate(widen(*held).c_str())))
        requested = *held;
    done(result);
}

void Engine::Impl::close_and_wait(std::chrono::milliseconds bound, std::function<void(bool)> done) {
    if (exit_done)
        return;
    exit_done = std::move(done);
    if (!environment) {
        // No browser process of ours is left (it died and no new one
        // was made, or its making failed): nothing the page handed the
        // engine can still be on its way, and the bound would only
        // delay the window's close.
        close();
        std::weak_ptr<Impl> weak = weak_from_this();
        defer([weak] {
            if (auto self = weak.lock())
                self->finish_exit_wait(true);
        });
        return;
    }
    if (environment)
        exiting = environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (exiting) {
        std::weak_ptr<Impl> weak = weak_from_this();
        const HRESULT hr = exiting->add_BrowserProcessExited(
            BrowserProcessExited::make([weak](ICoreWebView2Environment*,
                                              ICoreWebView2BrowserProcessExitedEventArgs*) {
                if (auto self = weak.lock())
                    self->defer([weak] {
                        if (auto self = weak.lock())
                            self->finish_exit_wait(true);
                    });
                return S_OK;
            }).get(),
            &exited_token);
        if (FAILED(hr))
            exiting.reset();
    }
    // Without the event (a runtime before it) nothing says when the
    // engine's processes are done: the bound alone decides.
    close();
    ::SetTimer(deferrer, exit_wait_timer, static_cast<UINT>(bound.count()), nullptr);
}

void Engine::Impl::finish_exit_wait(bool exited) {
    if (!exit_done)
        return;
    ::KillTimer(deferrer, exit_wait_timer);
    if (exiting) {
        exiting->remove_BrowserProcessExited(exited_token);
        exiting.reset();
    }
    auto done = std::move(exit_done);
    exit_done = nullptr;
    done(exited);
}

} // namespace wf::shell::webview2
