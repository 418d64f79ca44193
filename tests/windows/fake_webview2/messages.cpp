// Frames and messages: what the pages post, with the files dropped on them,
// and the top document's iframes.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

// A scenario's path as UTF-16: UTF-8 text, where "\\u" and four hex digits
// stand for one UTF-16 unit of its own (a lone surrogate, say).
std::wstring scenario_path(const std::string& text) {
    const auto unit_at = [&](std::size_t at) {
        if (text.compare(at, 2, "\\u") != 0 || at + 6 > text.size())
            return false;
        for (std::size_t i = at + 2; i < at + 6; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0)
                return false;
        return true;
    };
    std::wstring out;
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!unit_at(at))
            continue;
        out += widen(text.substr(plain, at - plain));
        out += static_cast<wchar_t>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
        plain = at + 6;
        at += 5;
    }
    return out + widen(text.substr(plain));
}

const ICoreWebView2FileVtbl* file_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2FileVtbl>();
        t.get_Path = [](ICoreWebView2File* This, LPWSTR* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            const std::wstring& path = self<File>(This)->path;
            *out = static_cast<wchar_t*>(::CoTaskMemAlloc((path.size() + 1) * sizeof(wchar_t)));
            if (*out == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(*out, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2ObjectCollectionViewVtbl* objects_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2ObjectCollectionViewVtbl>();
        t.get_Count = [](ICoreWebView2ObjectCollectionView* This, UINT32* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = static_cast<UINT32>(self<Objects>(This)->items.size());
            return S_OK;
        };
        t.GetValueAtIndex = [](ICoreWebView2ObjectCollectionView* This, UINT32 index,
                               IUnknown** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            auto& items = self<Objects>(This)->items;
            *out = nullptr;
            if (index >= items.size())
                return E_INVALIDARG;
            if (File* f = items[index]) {
                ++f->refs;
                *out = reinterpret_cast<IUnknown*>(iface<File, ICoreWebView2File>(f));
            }
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<MessageArgs>(This)->source);
            return S_OK;
        };
        t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* This,
                                        LPWSTR* out) -> HRESULT {
            auto* a = self<MessageArgs>(This);
            if (!a->is_string) {
                *out = nullptr;
                return E_INVALIDARG;
            }
            *out = co_string(a->text);
            return S_OK;
        };
        t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* This,
                                    LPWSTR* out) -> HRESULT {
            *out = co_string(self<MessageArgs>(This)->json);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// The same object behind its second interface: the first one's slots, then
// get_AdditionalObjects.
const ICoreWebView2WebMessageReceivedEventArgs2Vtbl* message_args2_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
        const auto* first = message_args_vtbl();
        t.get_Source = reinterpret_cast<decltype(t.get_Source)>(first->get_Source);
        t.get_WebMessageAsJson =
            reinterpret_cast<decltype(t.get_WebMessageAsJson)>(first->get_WebMessageAsJson);
        t.TryGetWebMessageAsString =
            reinterpret_cast<decltype(t.TryGetWebMessageAsString)>(first->TryGetWebMessageAsString);
        t.get_AdditionalObjects = [](ICoreWebView2WebMessageReceivedEventArgs2* This,
                                     ICoreWebView2ObjectCollectionView** out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            // Logged: whether the host looked at a sender's objects at all.
            log("get_AdditionalObjects " + self<MessageArgs>(This)->source);
            Objects* o = self<MessageArgs>(This)->objects;
            ++o->refs;
            *out = iface<Objects, ICoreWebView2ObjectCollectionView>(o);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// Files attached to the next message (scenario lines "attach").
std::vector<std::string>& attached() {
    static std::vector<std::string> a;
    return a;
}

MessageArgs* make_message(const std::string& source, const std::string& body, bool is_string) {
    // An older runtime's arguments have no second interface. The second
    // interface extends the first, so one method table serves both.
    MessageArgs* a = old_runtime()
                         ? create<MessageArgs>(message_args_vtbl(), "WebMessageReceivedEventArgs",
                                               {&IID_ICoreWebView2WebMessageReceivedEventArgs})
                         : create<MessageArgs>(message_args2_vtbl(), "WebMessageReceivedEventArgs2",
                                               {&IID_ICoreWebView2WebMessageReceivedEventArgs,
                                                &IID_ICoreWebView2WebMessageReceivedEventArgs2});
    a->objects = create<Objects>(objects_vtbl(), "ObjectCollectionView",
                                 {&IID_ICoreWebView2ObjectCollectionView});
    for (const std::string& path : attached()) {
        File* f = nullptr;
        if (path != "null") {
            f = create<File>(file_vtbl(), "File", {&IID_ICoreWebView2File});
            f->path = scenario_path(path);
        }
        a->objects->items.push_back(f);
    }
    attached().clear();
    a->source = source;
    a->is_string = is_string;
    if (is_string) {
        a->text = body;
        a->json = "\"" + body + "\"";
    } else {
        a->json = body;
    }
    return a;
}

std::map<std::string, Frame*>& frames() {
    static std::map<std::string, Frame*> f;
    return f;
}

// Every method of a frame is served on the environment's thread only, and
// fails once the frame's web view is closed, as the web view's own do.
const ICoreWebView2Frame2Vtbl* frame_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Frame2Vtbl>();
        t.get_Name = [](ICoreWebView2Frame2* This, LPWSTR* out) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.get_Name");
            *out = co_string(self<Frame>(This)->frame_name);
            return S_OK;
        };
        t.add_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                      ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                      EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_WebMessageReceived");
            log("frame " + self<Frame>(This)->frame_name + " add_WebMessageReceived");
            return add_handler(self<Frame>(This)->messages, h, token);
        };
        t.remove_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                         EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_WebMessageReceived");
            return remove_handler(self<Frame>(This)->messages, token);
        };
        t.add_ContentLoading = [](ICoreWebView2Frame2* This,
                                  ICoreWebView2FrameContentLoadingEventHandler* h,
                                  EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_ContentLoading");
            return add_handler(self<Frame>(This)->loading, h, token);
        };
        t.remove_ContentLoading = [](ICoreWebView2Frame2* This,
                                     EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_ContentLoading");
            return remove_handler(self<Frame>(This)->loading, token);
        };
        t.add_Destroyed = [](ICoreWebView2Frame2* This, ICoreWebView2FrameDestroyedEventHandler* h,
                             EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_Destroyed");
            return add_handler(self<Frame>(This)->destroyed, h, token);
        };
        t.remove_Destroyed = [](ICoreWebView2Frame2* This,
                                EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_Destroyed");
            return remove_handler(self<Frame>(This)->destroyed, token);
        };
        t.add_NavigationStarting = [](ICoreWebView2Frame2* This,
                                      ICoreWebView2FrameNavigationStartingEventHandler* h,
                                      EventRegistrationToken* token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.add_NavigationStarting");
            log("frame " + self<Frame>(This)->frame_name + " add_NavigationStarting");
            return add_handler(self<Frame>(This)->navigation, h, token);
        };
        t.remove_NavigationStarting = [](ICoreWebView2Frame2* This,
                                         EventRegistrationToken token) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.remove_NavigationStarting");
            return remove_handler(self<Frame>(This)->navigation, token);
        };
        t.IsDestroyed = [](ICoreWebView2Frame2* This, BOOL* out) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.IsDestroyed");
            *out = self<Frame>(This)->gone;
            return S_OK;
        };
        t.PostWebMessageAsJson = [](ICoreWebView2Frame2* This, LPCWSTR json) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.PostWebMessageAsJson");
            Frame* f = self<Frame>(This);
            if (f->gone)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            log("PostWebMessageAsJson frame " + f->frame_name + " " + escape(narrow(json)));
            host_posted(narrow(json));
            return S_OK;
        };
        t.PostWebMessageAsString = [](ICoreWebView2Frame2* This, LPCWSTR text) -> HRESULT {
            WF_FAKE_CALL(This, "Frame.PostWebMessageAsString");
            Frame* f = self<Frame>(This);
            if (f->gone)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            log("PostWebMessageAsString frame " + f->frame_name + " " + escape(narrow(text)));
            host_posted(narrow(text));
            return S_OK;
        };
        return t;
    }();
    return &v;
}

const ICoreWebView2FrameCreatedEventArgsVtbl* frame_created_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2FrameCreatedEventArgsVtbl>();
        t.get_Frame = [](ICoreWebView2FrameCreatedEventArgs* This,
                         ICoreWebView2Frame** out) -> HRESULT {
            Frame* f = self<FrameCreatedArgs>(This)->frame;
            ++f->refs;
            *out = iface<Frame, ICoreWebView2Frame>(f);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

void raise_message(Registered& r, bool frame, ICoreWebView2Frame* sender, const std::string& source,
                   const std::string& body, bool is_string) {
    MessageArgs* a = make_message(source, body, is_string);
    auto* args = iface<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs>(a);
    if (frame)
        raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(r, sender, args);
    else
        raise<ICoreWebView2WebMessageReceivedEventHandler>(
            r, reinterpret_cast<ICoreWebView2*>(state().webview), args);
    release_if(args);
}

// "frame-navigate NAME URI": the document in the frame NAME (or its parent,
// or the top document) sends the frame to URI. Cancelled in the frame's
// NavigationStarting, it keeps its document.
void frame_navigate(const std::string& line) {
    const auto w = words(line, 3);
    auto it = frames().find(w[1]);
    if (it == frames().end()) {
        log("SCENARIO unknown frame " + w[1]);
        return;
    }
    Frame* f = it->second;
    NavigationArgs* a = make_navigation_args(w[2], COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    auto* args = iface<NavigationArgs, ICoreWebView2NavigationStartingEventArgs>(a);
    a->id = state().next_navigation++;
    raise<ICoreWebView2FrameNavigationStartingEventHandler>(
        f->navigation, iface<Frame, ICoreWebView2Frame>(f), args);
    const bool cancelled = a->cancel != FALSE;
    release_if(args);
    if (cancelled) {
        log("frame " + f->frame_name + " navigation cancelled " + w[2]);
        return;
    }
    // The frame's document is requested as any document is.
    request_resource(w[2], fake_webview2::RequestSource::document,
                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "GET", 0);
    ContentLoadingArgs* cl = make_content_loading();
    auto* cl_args = iface<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs>(cl);
    raise<ICoreWebView2FrameContentLoadingEventHandler>(
        f->loading, iface<Frame, ICoreWebView2Frame>(f), cl_args);
    release_if(cl_args);
    log("frame " + f->frame_name + " shows " + w[2]);
}

void host_posted(const std::string& text) {
    State& s = state();
    s.posted.push_back(text);
    if (!s.awaited_post.empty() && text.find(s.awaited_post) != std::string::npos) {
        s.awaited_post.clear();
        later(replay_next);
    }
}

} // namespace fake_webview2::detail
