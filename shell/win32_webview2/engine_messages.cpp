// Frames and messages: what the top document and its iframes post to the
// host, and who sent it.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

HRESULT Engine::Impl::subscribe_messages() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_WebMessageReceived(
        MessageReceived::make([weak](ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto self = weak.lock())
                self->on_top_message(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

HRESULT Engine::Impl::subscribe_frames() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    if (auto w4 = webview.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        const HRESULT hr = w4->add_FrameCreated(
            FrameCreated::make([weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                if (auto self = weak.lock())
                    self->on_frame_created(args);
                return S_OK;
            }).get(),
            &token);
        features.frames = SUCCEEDED(hr);
    }
    // Without frame events iframes cannot post to the host at all.
    return S_OK;
}

bool Engine::Impl::read_message(ICoreWebView2WebMessageReceivedEventArgs* args, Message& out) {
    CoString source;
    if (FAILED(args->get_Source(source.put())))
        return false;
    out.source = narrow(source.str());
    // A message without a sender cannot be classified: it is dropped.
    if (out.source.empty())
        return false;
    CoString text;
    if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) {
        out.body = narrow(text.str());
        out.body_is_string = true;
        return true;
    }
    CoString json;
    if (FAILED(args->get_WebMessageAsJson(json.put())))
        return false;
    out.body = narrow(json.str());
    out.body_is_string = false;
    return true;
}

// What the transport posts first in a document of an opaque origin: the
// rest of that document's messages are from no origin at all.
bool Engine::Impl::is_opaque_notice(const Message& message) {
    return message.body_is_string && message.body == web_message_opaque_origin;
}

// The paths of the engine's file objects that came with a message; the
// page can name no path of its own here.
std::vector<std::string> Engine::Impl::read_files(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    auto args2 = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>(args)
                     .as<ICoreWebView2WebMessageReceivedEventArgs2>(
                         IID_ICoreWebView2WebMessageReceivedEventArgs2);
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (!args2 || FAILED(args2->get_AdditionalObjects(objects.put())) || !objects ||
        FAILED(objects->get_Count(&count)))
        return paths;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        // An entry is null where the page passed null or undefined.
        if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object)
            continue;
        auto file = object.as<ICoreWebView2File>(IID_ICoreWebView2File);
        CoString path;
        if (!file || FAILED(file->get_Path(path.put())))
            continue;
        // A name that is not valid UTF-16 (a lone surrogate) would come
        // out as another file's name: it is left out, as on GTK.
        const std::wstring wide = path.str();
        const int n =
            ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                  static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        if (wide.empty() || n <= 0)
            continue;
        paths.push_back(narrow(wide));
    }
    return paths;
}

void Engine::Impl::on_top_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (closed || !callbacks.message)
        return;
    Message message;
    if (!read_message(args, message))
        return;
    if (is_opaque_notice(message)) {
        top_opaque = true;
        return;
    }
    message.opaque_origin = top_opaque;
    message.files = [objects = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>(args)] {
        return read_files(objects.get());
    };
    std::weak_ptr<Impl> weak = weak_from_this();
    // A message of a document that was replaced before it was handled
    // (another origin has committed since) gets no reply: the top's
    // channel now leads to the new document.
    const bool current = origin_of_address(message.source) == origin_of_address(committed_source);
    const std::uint64_t generation = top_generation;
    message.document = generation << 1;
    Reply reply = [weak, generation, current,
                   origin = origin_of_address(message.source)](const std::string& json) {
        auto self = weak.lock();
        if (!current || !self || self->closed || !self->webview ||
            self->top_generation != generation)
            return false;
        // What has committed by now, though our handlers may not have
        // heard of it yet: the engine's word on the top document at
        // this moment. A reply goes to the sender's origin or nowhere.
        CoString now;
        if (FAILED(self->webview->get_Source(now.put())) ||
            origin_of_address(narrow(now.str())) != origin)
            return false;
        return SUCCEEDED(self->webview->PostWebMessageAsJson(widen(json).c_str()));
    };
    deliver(std::move(message), std::move(reply));
}

// The sender is read now, while the handler runs; the command runs
// after it has returned, since a command may pump messages or show
// modal UI (a popup menu, ShellExecute), which no handler may do.
void Engine::Impl::deliver(Message message, Reply reply) {
    std::weak_ptr<Impl> weak = weak_from_this();
    defer([weak, message = std::move(message), reply = std::move(reply)]() mutable {
        auto self = weak.lock();
        if (self && !self->closed && self->callbacks.message)
            self->callbacks.message(std::move(message), std::move(reply));
    });
}

void Engine::Impl::on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
    if (closed)
        return;
    ComPtr<ICoreWebView2Frame> frame;
    if (FAILED(args->get_Frame(frame.put())) || !frame)
        return;
    // Without the frame's own message channel the frame stays
    // unsubscribed, and so cannot reach the host at all.
    auto frame2 = frame.as<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame2)
        return;
    const std::uint64_t id = ++next_frame;
    std::weak_ptr<Impl> weak = weak_from_this();
    Frame entry;
    entry.frame = frame2;
    entry.parent_generation = top_generation;
    entry.parent_source = committed_source;
    if (FAILED(frame2->add_WebMessageReceived(
            FrameMessageReceived::make([weak, id](ICoreWebView2Frame*,
                                                  ICoreWebView2WebMessageReceivedEventArgs* a) {
                if (auto self = weak.lock())
                    self->on_frame_message(id, a);
                return S_OK;
            }).get(),
            &entry.message)))
        return;
    if (FAILED(frame2->add_ContentLoading(
            FrameContentLoading::make([weak, id](ICoreWebView2Frame*,
                                                 ICoreWebView2ContentLoadingEventArgs*) {
                if (auto self = weak.lock()) {
                    auto it = self->frames.find(id);
                    if (it != self->frames.end()) {
                        ++it->second.generation;
                        it->second.opaque = false;
                    }
                }
                return S_OK;
            }).get(),
            &entry.loading)) ||
        FAILED(
            frame2->add_Destroyed(FrameDestroyed::make([weak, id](ICoreWebView2Frame*, IUnknown*) {
                                      if (auto self = weak.lock())
                                          self->forget_frame(id);
                                      return S_OK;
                                  }).get(),
                                  &entry.destroyed)) ||
        FAILED(frame2->add_NavigationStarting(
            FrameNavigationStarting::make([weak,
                                           id](ICoreWebView2Frame*,
                                               ICoreWebView2NavigationStartingEventArgs* args) {
                auto self = weak.lock();
                CoString uri;
                if (!self || FAILED(args->get_Uri(uri.put())))
                    return S_OK;
                auto it = self->frames.find(id);
                if (it != self->frames.end() &&
                    !self->allows_frame_navigation(it->second, narrow(uri.str())))
                    args->put_Cancel(TRUE);
                return S_OK;
            }).get(),
            &entry.navigation))) {
        // A frame whose navigations or end cannot be followed would
        // get replies meant for an earlier document: leave it unheard.
        frame2->remove_WebMessageReceived(entry.message);
        frame2->remove_ContentLoading(entry.loading);
        frame2->remove_Destroyed(entry.destroyed);
        return;
    }
    frames.emplace(id, std::move(entry));
}

void Engine::Impl::forget_frame(std::uint64_t id) {
    auto it = frames.find(id);
    if (it == frames.end())
        return;
    Frame& f = it->second;
    f.frame->remove_WebMessageReceived(f.message);
    f.frame->remove_ContentLoading(f.loading);
    f.frame->remove_Destroyed(f.destroyed);
    f.frame->remove_NavigationStarting(f.navigation);
    frames.erase(it);
}

void Engine::Impl::forget_frames() {
    for (auto& [id, f] : frames) {
        f.frame->remove_WebMessageReceived(f.message);
        f.frame->remove_ContentLoading(f.loading);
        f.frame->remove_Destroyed(f.destroyed);
        f.frame->remove_NavigationStarting(f.navigation);
    }
    frames.clear();
}

void Engine::Impl::on_frame_message(std::uint64_t id,
                                    ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (closed || !callbacks.message)
        return;
    auto it = frames.find(id);
    if (it == frames.end())
        return;
    Message message;
    if (!read_message(args, message))
        return;
    if (is_opaque_notice(message)) {
        it->second.opaque = true;
        return;
    }
    message.opaque_origin = it->second.opaque;
    message.from_frame = true;
    // The frame's ancestor is the document it was created in, not
    // whatever the top shows when the message is handled: a message
    // from under a replaced page names no ancestor, and so is local to
    // nobody.
    if (it->second.parent_generation == top_generation)
        message.top_source = it->second.parent_source;
    std::weak_ptr<Impl> weak = weak_from_this();
    const std::uint64_t generation = it->second.generation;
    message.document = (((id << 24) ^ generation) << 1) | 1;
    Reply reply = [weak, id, generation](const std::string& json) {
        auto self = weak.lock();
        if (!self || self->closed)
            return false;
        auto f = self->frames.find(id);
        if (f == self->frames.end() || f->second.generation != generation)
            return false;
        return SUCCEEDED(f->second.frame->PostWebMessageAsJson(widen(json).c_str()));
    };
    deliver(std::move(message), std::move(reply));
}

} // namespace wf::shell::webview2
