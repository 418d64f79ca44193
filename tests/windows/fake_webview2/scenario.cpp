// The scenario: reading it and replaying its lines.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

void replay(const std::string& line) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    const std::string verb = words(line, 2)[0];
    if (verb == "request" || verb == "post") {
        // "request URI [frame|worker|shared-worker] [CONTEXT]": by default
        // from the top document or a same-origin frame, as what the address
        // would be loaded as; "post URI BYTES ...": a fetch() sending BYTES
        // bytes.
        request_line(line);
    } else if (verb == "form-post") {
        // "form-post URI BYTES": the top document submits a form of BYTES
        // bytes to URI: a navigation of the top document.
        const auto w = words(line, 3);
        start_navigation(w[1], COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, 0, std::stoull(w[2]));
    } else if (verb == "auto-download") {
        start_download(line, false);
    } else if (verb == "frame-navigate") {
        frame_navigate(line);
    } else if (verb == "message" || verb == "message-json") {
        // SOURCE is the sender's as of sending; it need not be the current
        // top document (one that sent just before it was replaced).
        const auto w = words(line, 3);
        in_page([w, is_string = verb == "message"] {
            raise_message(event("WebMessageReceived"), false, nullptr, w[1], w[2], is_string);
        });
    } else if (verb == "commit") {
        // The page itself navigates (a link, location, history).
        start_navigation(words(line, 2)[1]);
    } else if (verb == "commit-late") {
        // The Source is the new document's now; the host hears of the
        // commit only at "deliver-late".
        const std::string uri = words(line, 2)[1];
        State& s = state();
        s.top_source = uri;
        s.has_document = true;
        push_history(uri, ++s.document);
        log("commit " + uri + " (events held)");
        state().late.emplace_back([] { raise_commit_events(); });
    } else if (verb == "deliver-late") {
        auto late = std::move(state().late);
        state().late.clear();
        for (auto& fn : late)
            fn();
    } else if (verb == "press") {
        const std::string text = words(line, 2)[1];
        for (const auto& [button, name] : owned_buttons()) {
            if (name != text)
                continue;
            log("pressed " + text);
            // What a click ends in: the button's notification to its window.
            ::SendMessageW(::GetParent(button), WM_COMMAND,
                           MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
            return;
        }
        log("no button " + text);
    } else if (verb == "dialog") {
        page_dialog(line);
    } else if (verb == "type") {
        // The user types TEXT into the edit field of a window the web view's
        // parent owns (the host's own dialog), replacing what it held.
        const std::string text = words(line, 2)[1];
        for (const auto& w : owned_windows()) {
            if (w.edit == nullptr)
                continue;
            ::SetWindowTextW(w.edit, widen(text).c_str());
            log("typed " + text);
            return;
        }
        log("no edit field");
    } else if (verb == "dialogs") {
        // What the user sees of the host's own windows: title, texts, and
        // what an edit field holds.
        for (const auto& w : owned_windows())
            log("window \"" + w.title + "\" says \"" + w.text + "\"" +
                (w.edit != nullptr ? " edit \"" + w.edit_text + "\"" : ""));
    } else if (verb == "end-session") {
        end_session(words(line, 2)[1]);
    } else if (verb == "console-event") {
        console_event(words(line, 2)[1]);
    } else if (verb == "buttons") {
        std::string names;
        for (const auto& [button, name] : owned_buttons())
            names += " " + name;
        log("buttons:" + names);
    } else if (verb == "back" || verb == "forward") {
        move_in_history(verb == "back" ? -1 : 1);
    } else if (verb == "process-failed") {
        process_failed(words(line, 2)[1]);
    } else if (verb == "busy") {
        start_busy(std::stoull(words(line, 2)[1]));
    } else if (verb == "key") {
        press_key(line);
    } else if (verb == "context-menu") {
        request_context_menu(line);
    } else if (verb == "permission") {
        request_permission(line);
    } else if (verb == "fail-next-controller") {
        const auto w = words(line, 3);
        state().controller_failure = static_cast<HRESULT>(std::stoul(w[1], nullptr, 0));
        state().controller_failures = std::stoi(w[2]);
    } else if (verb == "fail-next-environment") {
        const auto w = words(line, 3);
        state().environment_failure = static_cast<HRESULT>(std::stoul(w[1], nullptr, 0));
        state().environment_fails_in_call = w[2] == "call";
    } else if (verb == "fullscreen") {
        state().fullscreen = words(line, 2)[1] == "1";
        log(std::string("fullscreen ") + (state().fullscreen ? "entered" : "left"));
        raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            event("ContainsFullScreenElementChanged"), top, static_cast<IUnknown*>(nullptr));
    } else if (verb == "download") {
        start_download(line);
    } else if (verb == "user-closes-menu-after") {
        // The user dismisses whatever menu is open then.
        ::SetTimer(nullptr, 0, static_cast<UINT>(std::stoul(words(line, 2)[1])),
                   [](HWND, UINT, UINT_PTR id, DWORD) {
                       ::KillTimer(nullptr, id);
                       ::EndMenu();
                   });
    } else if (verb == "unreachable") {
        state().failing.emplace_back(words(line, 2)[1],
                                     COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    } else if (verb == "unresolvable") {
        state().failing.emplace_back(words(line, 2)[1],
                                     COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
    } else if (verb == "slow") {
        state().slow = words(line, 2)[1];
    } else if (verb == "respond") {
        State& s = state();
        if (!s.pending) {
            log("respond: no navigation waits");
        } else {
            const State::Pending p = *s.pending;
            s.pending.reset();
            finish_navigation(p.uri, p.kind, p.history_to, p.id);
        }
    } else if (verb == "push-state" || verb == "replace-state" || verb == "fragment") {
        move_within_document(verb, words(line, 2)[1]);
    } else if (verb == "load") {
        ContentLoadingArgs* a = make_content_loading();
        auto* args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(a);
        raise<ICoreWebView2ContentLoadingEventHandler>(event("ContentLoading"), top, args);
        release_if(args);
    } else if (verb == "frame") {
        const std::string name = words(line, 2)[1];
        std::vector<const IID*> iids{&IID_ICoreWebView2Frame};
        if (!old_runtime())
            iids.push_back(&IID_ICoreWebView2Frame2);
        Frame* f = create<Frame>(frame_vtbl(), "Frame", std::move(iids));
        f->frame_name = name;
        f->messages.name = "frame WebMessageReceived";
        f->loading.name = "frame ContentLoading";
        f->destroyed.name = "frame Destroyed";
        frames()[name] = f;
        auto* a = create<FrameCreatedArgs>(frame_created_vtbl(), "FrameCreatedEventArgs",
                                           {&IID_ICoreWebView2FrameCreatedEventArgs});
        a->frame = f;
        auto* args = iface<FrameCreatedArgs, ICoreWebView2FrameCreatedEventArgs>(a);
        raise<ICoreWebView2FrameCreatedEventHandler>(event("FrameCreated"), top, args);
        release_if(args);
        log("frame " + name + " listeners " + std::to_string(f->messages.handlers.size()));
    } else if (verb == "frame-message" || verb == "frame-message-late" || verb == "frame-load" ||
               verb == "frame-gone") {
        const auto w = words(line, 4);
        auto it = frames().find(w[1]);
        if (it == frames().end()) {
            log("SCENARIO unknown frame " + w[1]);
            return;
        }
        Frame* f = it->second;
        auto* sender = iface<Frame, ICoreWebView2Frame>(f);
        if (verb == "frame-message") {
            log("frame " + f->frame_name + " posts, listeners " +
                std::to_string(f->messages.handlers.size()));
            f->refs++;
            in_page([f, sender, source = w[2], text = w[3]] {
                if (!f->gone && !f->dead)
                    raise_message(f->messages, true, sender, source, text, true);
                release_if(sender);
            });
        } else if (verb == "frame-message-late") {
            // Sent now, from the document at SOURCE; handed to the host at
            // "deliver-late", whatever has committed meanwhile.
            log("frame " + f->frame_name + " posts, delivered late");
            f->refs++;
            state().late.emplace_back([f, sender, source = w[2], text = w[3]] {
                if (!f->gone && !f->dead)
                    raise_message(f->messages, true, sender, source, text, true);
                release_if(sender);
            });
        } else if (verb == "frame-load") {
            ContentLoadingArgs* a = make_content_loading();
            auto* args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(a);
            raise<ICoreWebView2FrameContentLoadingEventHandler>(f->loading, sender, args);
            release_if(args);
        } else {
            f->gone = true;
            raise<ICoreWebView2FrameDestroyedEventHandler>(f->destroyed, sender,
                                                           static_cast<IUnknown*>(nullptr));
            frames().erase(it);
            log("frame " + w[1] + " gone, handlers left " +
                std::to_string(f->messages.handlers.size() + f->loading.handlers.size() +
                               f->destroyed.handlers.size()));
            release_if(sender);
        }
    } else if (verb == "new-window") {
        const auto w = words(line, 3);
        auto* a = create<NewWindowArgs>(new_window_vtbl(), "NewWindowRequestedEventArgs",
                                        {&IID_ICoreWebView2NewWindowRequestedEventArgs});
        a->uri = w[1];
        a->user = w[2] == "1";
        auto* args = iface<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs>(a);
        raise<ICoreWebView2NewWindowRequestedEventHandler>(event("NewWindowRequested"), top, args);
        // What the engine does with a request nobody handled: a popup.
        log(a->handled ? "new-window " + w[1] + " handled" : "POPUP OPENED " + w[1]);
        release_if(args);
    } else if (verb == "guard") {
        state().guard = true;
    } else if (verb == "gesture") {
        state().gesture = true;
    } else if (verb == "answer") {
        state().answer_stay = words(line, 2)[1] == "stay";
    } else if (verb == "on-unload") {
        state().unload_beacons.push_back(words(line, 2)[1]);
    } else if (verb == "await-commit") {
        state().awaited = words(line, 2)[1];
        state().paused = true;
    } else if (verb == "user-closes") {
        // The close button, Alt+F4: the system posts WM_CLOSE to the window.
        log("user closes the window");
        ::PostMessageW(::GetAncestor(state().parent, GA_ROOT), WM_CLOSE, 0, 0);
    } else if (verb == "window-close") {
        log("window.close()");
        raise<ICoreWebView2WindowCloseRequestedEventHandler>(event("WindowCloseRequested"), top,
                                                             static_cast<IUnknown*>(nullptr));
    } else if (verb == "attach") {
        attached().push_back(words(line, 2)[1]);
    } else if (verb == "drop") {
        const std::string uri = "file:///" + words(line, 2)[1];
        if (!state().external_drop) {
            log("drop refused " + uri);
            return;
        }
        NavigationArgs* a = make_navigation_args(uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
        raise<ICoreWebView2NavigationStartingEventHandler>(event("NavigationStarting"), top, args);
        log(a->cancel ? "drop cancelled " + uri : "PAGE REPLACED BY " + uri);
        release_if(args);
    } else if (verb == "menu-pick") {
        const std::string text = words(line, 2)[1];
        HMENU bar = state().parent != nullptr ? ::GetMenu(state().parent) : nullptr;
        const UINT id = bar != nullptr ? menu_item(bar, widen(text)) : 0;
        if (id == 0) {
            log("menu-pick " + text + " no such item");
            return;
        }
        log("menu-pick " + text);
        // Sent, not posted: whatever the pick causes is logged before the
        // next scenario line plays.
        ::SendMessageW(state().parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    } else if (!line.empty() && verb != "mode") {
        log("SCENARIO unknown line " + line);
    }
}

void replay_next() {
    State& s = state();
    if (s.paused) {
        s.stalled = true; // the next commit plays on
        return;
    }
    if (s.scenario.empty()) {
        // A page that asked for a permission waits until it is answered.
        if (permissions_pending() > 0)
            fault(std::to_string(permissions_pending()) + " permission request(s) never answered");
        log("scenario done");
        return;
    }
    const std::string line = s.scenario.front();
    s.scenario.pop_front();
    if (line.rfind("wait ", 0) == 0) {
        ::SetTimer(nullptr, 0, static_cast<UINT>(std::stoul(line.substr(5))),
                   [](HWND, UINT, UINT_PTR id, DWORD) {
                       ::KillTimer(nullptr, id);
                       replay_next();
                   });
        return;
    }
    if (line == "await-dialog") {
        await_dialog(0);
        return;
    }
    if (line.rfind("await-post ", 0) == 0) {
        const std::string text = line.substr(11);
        for (const auto& p : s.posted)
            if (p.find(text) != std::string::npos) {
                later(replay_next);
                return;
            }
        s.awaited_post = text;
        return;
    }
    replay(line);
    later(replay_next);
}

void load_scenario() {
    State& s = state();
    for (auto& [name, r] : s.events)
        for (auto& [token, h] : r.handlers)
            release_if(h);
    attached().clear();
    held_keys().clear();
    permissions_pending() = 0;
    s = State();
    frames().clear();
    ui_thread = 0;
    const std::string path = env(L"WF_FAKE_WEBVIEW2_SCENARIO");
    if (path.empty())
        return;
    std::ifstream in(widen(path).c_str());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("mode ", 0) == 0) {
            s.mode = line.substr(5);
        } else if (line.rfind("fail-controller ", 0) == 0) {
            // "fail-controller HRESULT COUNT": the first COUNT controller
            // creations complete with HRESULT.
            std::istringstream in(line.substr(16));
            std::string hr;
            in >> hr >> s.controller_failures;
            s.controller_failure = static_cast<HRESULT>(std::stoul(hr, nullptr, 0));
        } else if (!line.empty() && line[0] != '#') {
            s.scenario.push_back(line);
        }
    }
}

} // namespace fake_webview2::detail
