// Process failures: a busy renderer and the engine's processes that end.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

// The busy renderer is free again (or replaced): what it held completes.
void end_busy(const std::string& why) {
    State& s = state();
    if (s.busy_until == 0)
        return;
    s.busy_until = 0;
    log("page busy no more: " + why);
    auto held = std::move(s.after_busy);
    s.after_busy.clear();
    for (auto& fn : held)
        later(std::move(fn));
}

void report_busy() {
    State& s = state();
    if (s.busy_until == 0 || s.webview == nullptr)
        return;
    if (::GetTickCount64() >= s.busy_until) {
        end_busy("answers again");
        return;
    }
    process_failed("unresponsive");
    ::SetTimer(nullptr, 0, busy_report_ms, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        report_busy();
    });
}

// "busy MS": the page runs a script for MS ms. Its end is seen at the next
// report, as the engine's own check would see it.
void start_busy(ULONGLONG ms) {
    State& s = state();
    s.busy_until = ::GetTickCount64() + ms;
    log("page busy for " + std::to_string(ms) + " ms");
    report_busy();
    // The end itself, not only at the next report.
    ::SetTimer(nullptr, 0, static_cast<UINT>(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (state().busy_until != 0 && ::GetTickCount64() >= state().busy_until)
            end_busy("answers again");
    });
}

const ICoreWebView2ProcessFailedEventArgsVtbl* process_failed_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
        t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* This,
                                     COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
            *out = self<ProcessFailedArgs>(This)->kind;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// "process-failed KIND": one of the engine's processes ended. A browser
// process exit closes the web view for good (its objects fail every call
// from then on, before the event is even raised); a render process exit
// leaves the engine's error page in place of the document.
void process_failed(const std::string& name) {
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
        {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame-render", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
        {"sandbox-helper", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
        {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
        {"ppapi-plugin", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
        {"ppapi-broker", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
        {"unknown", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED},
    };
    auto it = kinds.find(name);
    State& s = state();
    if (it == kinds.end() || s.webview == nullptr) {
        log("SCENARIO no such process kind or no web view: " + name);
        return;
    }
    auto* a = create<ProcessFailedArgs>(process_failed_vtbl(), "ProcessFailedEventArgs",
                                        {&IID_ICoreWebView2ProcessFailedEventArgs});
    a->kind = it->second;
    auto* args = iface<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs>(a);
    auto* top = reinterpret_cast<ICoreWebView2*>(s.webview);
    log("process failed " + name);
    Registered handlers = s.events["ProcessFailed"];
    for (auto& [token, h] : handlers.handlers)
        h->lpVtbl->AddRef(h);
    if (it->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        reinterpret_cast<Object*>(s.webview)->dead = true;
        if (s.controller != nullptr)
            s.controller->dead = true;
        if (s.environment != nullptr)
            s.environment->dead = true;
        for (auto& [frame_name, f] : frames()) {
            f->dead = true;
            release_if(iface<Frame, ICoreWebView2Frame>(f));
        }
        frames().clear();
        // Its processes are gone: whoever listened for their end hears it
        // now, and never again from this environment.
        log("browser process failed");
        if (exit_environment != nullptr && !exit_listeners().handlers.empty()) {
            auto* ea = create<ExitArgs>(exit_args_vtbl(), "BrowserProcessExitedEventArgs",
                                        {&IID_ICoreWebView2BrowserProcessExitedEventArgs});
            auto* eargs = iface<ExitArgs, ICoreWebView2BrowserProcessExitedEventArgs>(ea);
            raise<ICoreWebView2BrowserProcessExitedEventHandler>(
                exit_listeners(), iface<Object, ICoreWebView2Environment>(exit_environment), eargs);
            release_if(eargs);
        }
        forget_exit_listeners();
        // Nothing of the dead web view is ever raised again.
        for (auto& [event_name, r] : s.events)
            for (auto& [token, h] : r.handlers)
                release_if(h);
        s.events.clear();
        s.paused = true;
    } else if (it->second == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // The page sends nothing more until it is loaded again.
        end_busy("exited");
        log("error page shown for " + s.top_source);
        s.paused = true;
    }
    handlers.name = "ProcessFailed";
    raise<ICoreWebView2ProcessFailedEventHandler>(handlers, top, args);
    for (auto& [token, h] : handlers.handlers)
        release_if(h);
    release_if(args);
}

} // namespace fake_webview2::detail
