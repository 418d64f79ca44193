// A stand-in for WebView2Loader.dll, for tests under Wine, where the real
// runtime does not run. Never shipped.
//
// It exports the loader's two functions and implements the interfaces the
// engine layer uses with the SDK header's own method tables (the C layout
// of WebView2.h), so a call through a wrong slot shows up as a wrong call.
// Every call is appended to the log file named by WF_FAKE_WEBVIEW2_LOG;
// after the first Navigate it replays the engine events listed in the file
// named by WF_FAKE_WEBVIEW2_SCENARIO, one per posted message, and then logs
// "scenario done". Scenario lines:
//
//   mode no-runtime            the version query fails as without a runtime
//   mode old                   no ICoreWebView2_4/_22, Controller4,
//                              Settings3, Frame2: an older runtime
//   request URI                a resource request from the page
//   message SOURCE TEXT        the top document posts the string TEXT
//   message-json SOURCE JSON   the top document posts a non-string value
//   load                       a new top document starts loading
//   frame NAME                 an iframe NAME is created
//   frame-message NAME SOURCE TEXT
//   frame-load NAME            a new document starts loading in NAME
//   frame-gone NAME            NAME is removed
//   new-window URI USER        a page asks for a new window (USER 0 or 1)
//   attach PATH                the next message (top or frame) comes with
//                              the engine's file object for PATH, as when
//                              the page posts a dropped File with
//                              postMessageWithAdditionalObjects
//   attach null                ... with a null entry (the page passed null);
//                              in PATH, \uXXXX is one UTF-16 unit
//   drop PATH                  a file is dropped onto the web view and no
//                              script of the page takes it: unless external
//                              drops are off, the engine navigates to it
//   menu-pick TEXT             the user picks the item TEXT of the web
//                              view's parent window menu (WM_COMMAND)
//
// ExecuteScript is logged with the top document's address at the time of
// the call; its completion comes later, as the real engine's does, and is
// logged as "script completed". Settings and bounds are kept as the engine
// keeps them: OpenDevToolsWindow does nothing (logged as "ignored") while
// the developer tools are off, and get_Bounds gives the last put_Bounds.
#define CINTERFACE
#include <windows.h>

#include <objbase.h>

#include "WebView2.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- text, log

std::string narrow(const wchar_t* s) {
    if (s == nullptr)
        return "(null)";
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& s) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

wchar_t* co_string(const std::string& s) {
    const std::wstring w = widen(s);
    auto* out = static_cast<wchar_t*>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr)
        std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

std::string env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
    return n == 0 || n >= 4096 ? std::string() : narrow(buffer);
}

// Control characters are escaped so that each call stays on one line.
std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void log(const std::string& line) {
    const std::string path = env(L"WF_FAKE_WEBVIEW2_LOG");
    if (path.empty())
        return;
    FILE* f = _wfopen(widen(path).c_str(), L"ab");
    if (f == nullptr)
        return;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

// ------------------------------------------------------- posted callbacks

// Completions and events come later, from the message loop of the thread
// that asked, as the real engine's do.
constexpr UINT run_message = WM_APP + 0x77;
HWND poster = nullptr;

LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == run_message) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        (*fn)();
        delete fn;
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

void later(std::function<void()> fn) {
    if (poster == nullptr) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = poster_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FakeWebView2Poster";
        ::RegisterClassW(&wc);
        poster = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    }
    ::PostMessageW(poster, run_message, 0,
                   reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// ----------------------------------------------------------------- objects

// Every fake object starts like a COM object: the method table first. The
// name is for the log of calls to methods the fake does not implement.
struct Object {
    const void* vtbl;
    const char* name;
    std::atomic<ULONG> refs{1};
    // The IIDs this object answers to, beside IUnknown.
    std::vector<const IID*> iids;
    void (*destroy)(Object*) = nullptr;
};

template <int N>
HRESULT STDMETHODCALLTYPE unimplemented(void* self) {
    log(std::string("UNIMPLEMENTED ") + static_cast<Object*>(self)->name + " slot " +
        std::to_string(N));
    return E_NOTIMPL;
}

template <std::size_t... N>
auto unimplemented_table(std::index_sequence<N...>) {
    return std::vector<void*>{reinterpret_cast<void*>(&unimplemented<int(N)>)...};
}

HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    Object* o = static_cast<Object*>(self);
    if (out == nullptr)
        return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : o->iids)
        known = known || IsEqualIID(riid, *iid);
    if (!known) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ++o->refs;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) {
    return ++static_cast<Object*>(self)->refs;
}
ULONG STDMETHODCALLTYPE release(void* self) {
    Object* o = static_cast<Object*>(self);
    const ULONG left = --o->refs;
    if (left == 0)
        o->destroy(o);
    return left;
}

// A method table of type V: every slot logs and fails until set.
template <class V>
V base_table() {
    static_assert(sizeof(V) % sizeof(void*) == 0);
    static const std::vector<void*> stubs = unimplemented_table(std::make_index_sequence<400>());
    static_assert(sizeof(V) / sizeof(void*) <= 400);
    V v;
    std::memcpy(static_cast<void*>(&v), stubs.data(), sizeof(V));
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&query);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&add_ref);
    v.Release = reinterpret_cast<decltype(v.Release)>(&release);
    return v;
}

// D derives from Object with no virtual functions, so the Object (and with
// it the method table pointer) sits at the start.
template <class D, class I>
I* iface(D* d) {
    return reinterpret_cast<I*>(static_cast<Object*>(d));
}
template <class D, class I>
D* self(I* p) {
    return static_cast<D*>(reinterpret_cast<Object*>(p));
}
template <class D>
D* create(const void* vtbl, const char* name, std::vector<const IID*> iids) {
    D* d = new D();
    d->vtbl = vtbl;
    d->name = name;
    d->iids = std::move(iids);
    d->destroy = [](Object* o) { delete static_cast<D*>(o); };
    return d;
}

template <class I>
void release_if(I* p) {
    if (p != nullptr)
        p->lpVtbl->Release(p);
}

// ---------------------------------------------------------------- state

struct Registered {
    std::map<std::int64_t, IUnknown*> handlers; // by token
};

struct State {
    std::string mode;
    std::deque<std::string> scenario;
    bool navigated = false;
    // The top document's address: the last one navigated to, or the sender
    // of the last top-level message.
    std::string top_source;
    bool external_drop = true;
    int scripts_pending = 0;
    std::vector<std::string> filters;
    std::map<std::string, Registered> events; // top-level events by name
    std::int64_t next_token = 1;
    ICoreWebView2Environment* environment = nullptr;
    ICoreWebView2_22* webview = nullptr;
    HWND parent = nullptr; // the window the controller was created in
    // The engine's defaults: developer tools on, no bounds until given.
    bool devtools = true;
    RECT bounds{};
};

State& state() {
    static State s;
    return s;
}

bool old_runtime() {
    return state().mode == "old";
}

HRESULT add_handler(Registered& r, void* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr)
        return E_INVALIDARG;
    auto* h = static_cast<IUnknown*>(handler);
    h->lpVtbl->AddRef(h);
    token->value = state().next_token++;
    r.handlers[token->value] = h;
    return S_OK;
}

HRESULT remove_handler(Registered& r, EventRegistrationToken token) {
    auto it = r.handlers.find(token.value);
    if (it != r.handlers.end()) {
        release_if(it->second);
        r.handlers.erase(it);
    }
    return S_OK;
}

// Calls Invoke on a copy of the list: handlers may remove themselves.
template <class H, class... A>
void raise(Registered& r, A... args) {
    std::vector<IUnknown*> copy;
    for (auto& [token, h] : r.handlers) {
        h->lpVtbl->AddRef(h);
        copy.push_back(h);
    }
    for (IUnknown* h : copy) {
        H* handler = reinterpret_cast<H*>(h);
        handler->lpVtbl->Invoke(handler, args...);
        release_if(h);
    }
}

// --------------------------------------------------------- small objects

struct Response : Object {
    int status = 0;
    std::string reason, headers;
    std::vector<unsigned char> body;
};

const ICoreWebView2WebResourceResponseVtbl* response_vtbl() {
    static const auto v = base_table<ICoreWebView2WebResourceResponseVtbl>();
    return &v;
}

struct Request : Object {
    std::string uri;
};

const ICoreWebView2WebResourceRequestVtbl* request_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestVtbl>();
        t.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* uri) -> HRESULT {
            *uri = co_string(self<Request>(This)->uri);
            return S_OK;
        };
        t.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) -> HRESULT {
            *method = co_string("GET");
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct RequestArgs : Object {
    Request* request = nullptr;
    Response* response = nullptr;
};

const ICoreWebView2WebResourceRequestedEventArgsVtbl* request_args_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                           ICoreWebView2WebResourceRequest** out) -> HRESULT {
            Request* r = self<RequestArgs>(This)->request;
            ++r->refs;
            *out = iface<Request, ICoreWebView2WebResourceRequest>(r);
            return S_OK;
        };
        t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                            ICoreWebView2WebResourceResponse* response) -> HRESULT {
            auto* args = self<RequestArgs>(This);
            // Only responses made by this environment are accepted, as the
            // real engine does.
            if (response == nullptr || reinterpret_cast<Object*>(response)->vtbl != response_vtbl())
                return E_INVALIDARG;
            release_if(args->response != nullptr
                           ? iface<Response, ICoreWebView2WebResourceResponse>(args->response)
                           : nullptr);
            response->lpVtbl->AddRef(response);
            args->response = self<Response>(response);
            return S_OK;
        };
        t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) -> HRESULT {
            *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// A DOM File as the engine hands it to the host: its path only.
struct File : Object {
    std::wstring path; // Windows names need not be valid UTF-16
};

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

// The additional objects of a message, in the order the page passed them;
// null where it passed null or undefined.
struct Objects : Object {
    std::vector<File*> items;
    ~Objects() {
        for (File* f : items)
            release_if(f != nullptr ? iface<File, ICoreWebView2File>(f) : nullptr);
    }
};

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

struct MessageArgs : Object {
    std::string source, text, json;
    bool is_string = true;
    // What get_AdditionalObjects hands out (a new reference each time).
    Objects* objects = nullptr;
    ~MessageArgs() {
        release_if(objects != nullptr ? iface<Objects, ICoreWebView2ObjectCollectionView>(objects)
                                      : nullptr);
    }
};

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

struct NewWindowArgs : Object {
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NewWindowArgs>(This)->uri);
            return S_OK;
        };
        t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* This,
                                   BOOL* out) -> HRESULT {
            *out = self<NewWindowArgs>(This)->user;
            return S_OK;
        };
        t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL h) -> HRESULT {
            self<NewWindowArgs>(This)->handled = h;
            return S_OK;
        };
        t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL* h) -> HRESULT {
            *h = self<NewWindowArgs>(This)->handled;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct NavigationArgs : Object {
    std::string uri;
    BOOL cancel = FALSE;
};

const ICoreWebView2NavigationStartingEventArgsVtbl* navigation_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
        t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<NavigationArgs>(This)->uri);
            return S_OK;
        };
        t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL c) -> HRESULT {
            self<NavigationArgs>(This)->cancel = c;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct Plain : Object {};

const ICoreWebView2ContentLoadingEventArgsVtbl* content_loading_vtbl() {
    static const auto v = base_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
    return &v;
}

Plain* make_content_loading() {
    return create<Plain>(content_loading_vtbl(), "ContentLoadingEventArgs",
                         {&IID_ICoreWebView2ContentLoadingEventArgs});
}

// ------------------------------------------------------------------ frames

struct Frame : Object {
    std::string frame_name;
    Registered messages, loading, destroyed;
    bool gone = false;
};

std::map<std::string, Frame*>& frames() {
    static std::map<std::string, Frame*> f;
    return f;
}

const ICoreWebView2Frame2Vtbl* frame_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Frame2Vtbl>();
        t.get_Name = [](ICoreWebView2Frame2* This, LPWSTR* out) -> HRESULT {
            *out = co_string(self<Frame>(This)->frame_name);
            return S_OK;
        };
        t.add_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                      ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                      EventRegistrationToken* token) -> HRESULT {
            log("frame " + self<Frame>(This)->frame_name + " add_WebMessageReceived");
            return add_handler(self<Frame>(This)->messages, h, token);
        };
        t.remove_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                         EventRegistrationToken token) -> HRESULT {
            return remove_handler(self<Frame>(This)->messages, token);
        };
        t.add_ContentLoading = [](ICoreWebView2Frame2* This,
                                  ICoreWebView2FrameContentLoadingEventHandler* h,
                                  EventRegistrationToken* token) -> HRESULT {
            return add_handler(self<Frame>(This)->loading, h, token);
        };
        t.remove_ContentLoading = [](ICoreWebView2Frame2* This,
                                     EventRegistrationToken token) -> HRESULT {
            return remove_handler(self<Frame>(This)->loading, token);
        };
        t.add_Destroyed = [](ICoreWebView2Frame2* This, ICoreWebView2FrameDestroyedEventHandler* h,
                             EventRegistrationToken* token) -> HRESULT {
            return add_handler(self<Frame>(This)->destroyed, h, token);
        };
        t.remove_Destroyed = [](ICoreWebView2Frame2* This,
                                EventRegistrationToken token) -> HRESULT {
            return remove_handler(self<Frame>(This)->destroyed, token);
        };
        t.IsDestroyed = [](ICoreWebView2Frame2* This, BOOL* out) -> HRESULT {
            *out = self<Frame>(This)->gone;
            return S_OK;
        };
        t.PostWebMessageAsJson = [](ICoreWebView2Frame2* This, LPCWSTR json) -> HRESULT {
            Frame* f = self<Frame>(This);
            if (f->gone)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            log("PostWebMessageAsJson frame " + f->frame_name + " " + escape(narrow(json)));
            return S_OK;
        };
        return t;
    }();
    return &v;
}

struct FrameCreatedArgs : Object {
    Frame* frame = nullptr;
};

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

// ---------------------------------------------------------------- settings

const ICoreWebView2Settings3Vtbl* settings_vtbl() {
#define WF_FAKE_SETTING(NAME)                                                                      \
    t.put_##NAME = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {                            \
        log(std::string("settings " #NAME " ") + (value ? "1" : "0"));                             \
        return S_OK;                                                                               \
    };
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Settings3Vtbl>();
        WF_FAKE_SETTING(IsScriptEnabled)
        WF_FAKE_SETTING(IsWebMessageEnabled)
        WF_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
        WF_FAKE_SETTING(IsStatusBarEnabled)
        WF_FAKE_SETTING(AreDefaultContextMenusEnabled)
        WF_FAKE_SETTING(AreHostObjectsAllowed)
        WF_FAKE_SETTING(IsZoomControlEnabled)
        WF_FAKE_SETTING(IsBuiltInErrorPageEnabled)
        WF_FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
        // Kept: OpenDevToolsWindow does nothing while it is off.
        t.put_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {
            log(std::string("settings AreDevToolsEnabled ") + (value ? "1" : "0"));
            state().devtools = value != FALSE;
            return S_OK;
        };
        t.get_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = state().devtools ? TRUE : FALSE;
            return S_OK;
        };
        return t;
    }();
#undef WF_FAKE_SETTING
    return &v;
}

// ----------------------------------------------------------------- web view

struct WebView : Object {};

Registered& event(const char* name) {
    return state().events[name];
}

void replay_next();

bool filtered(const std::string& uri) {
    for (const std::string& f : state().filters) {
        if (!f.empty() && f.back() == '*' ? uri.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0
                                          : uri == f)
            return true;
    }
    return false;
}

const ICoreWebView2_22Vtbl* webview_vtbl() {
#define WF_FAKE_EVENT(NAME, HANDLER)                                                               \
    t.add_##NAME = [](ICoreWebView2_22*, HANDLER* h, EventRegistrationToken* token) -> HRESULT {   \
        log("add_" #NAME);                                                                         \
        return add_handler(event(#NAME), h, token);                                                \
    };                                                                                             \
    t.remove_##NAME = [](ICoreWebView2_22*, EventRegistrationToken token) -> HRESULT {             \
        return remove_handler(event(#NAME), token);                                                \
    };
    static const auto v = [] {
        auto t = base_table<ICoreWebView2_22Vtbl>();
        t.get_Settings = [](ICoreWebView2_22*, ICoreWebView2Settings** out) -> HRESULT {
            std::vector<const IID*> iids{&IID_ICoreWebView2Settings};
            if (!old_runtime()) {
                iids.push_back(&IID_ICoreWebView2Settings2);
                iids.push_back(&IID_ICoreWebView2Settings3);
            }
            auto* s = create<Plain>(settings_vtbl(), "Settings", std::move(iids));
            *out = iface<Plain, ICoreWebView2Settings>(s);
            return S_OK;
        };
        t.OpenDevToolsWindow = [](ICoreWebView2_22*) -> HRESULT {
            // Documented to do nothing while the setting is off.
            log(state().devtools ? "OpenDevToolsWindow" : "OpenDevToolsWindow ignored: off");
            return S_OK;
        };
        t.Navigate = [](ICoreWebView2_22*, LPCWSTR uri) -> HRESULT {
            // Until its completion has come, a script is not sure to be in
            // place for the document that a navigation loads.
            if (state().scripts_pending > 0)
                log("NAVIGATE WITH SCRIPTS PENDING");
            log("Navigate " + narrow(uri));
            state().top_source = narrow(uri);
            if (!state().navigated) {
                state().navigated = true;
                later(replay_next);
            }
            return S_OK;
        };
        t.AddScriptToExecuteOnDocumentCreated =
            [](ICoreWebView2_22*, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
            log("AddScriptToExecuteOnDocumentCreated " + escape(narrow(script)));
            done->lpVtbl->AddRef(done);
            ++state().scripts_pending;
            later([done] {
                --state().scripts_pending;
                done->lpVtbl->Invoke(done, S_OK, L"script-id");
                release_if(done);
            });
            return S_OK;
        };
        t.AddWebResourceRequestedFilter = [](ICoreWebView2_22*, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
            log("AddWebResourceRequestedFilter " + narrow(uri) + " " +
                std::to_string(static_cast<int>(context)));
            state().filters.push_back(narrow(uri));
            return S_OK;
        };
        t.AddWebResourceRequestedFilterWithRequestSourceKinds =
            [](ICoreWebView2_22*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
            char k[16];
            std::snprintf(k, sizeof k, "0x%x", static_cast<unsigned>(kinds));
            log("AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " " +
                std::to_string(static_cast<int>(context)) + " " + k);
            state().filters.push_back(narrow(uri));
            return S_OK;
        };
        t.PostWebMessageAsJson = [](ICoreWebView2_22*, LPCWSTR json) -> HRESULT {
            log("PostWebMessageAsJson top " + escape(narrow(json)));
            return S_OK;
        };
        t.get_Source = [](ICoreWebView2_22*, LPWSTR* out) -> HRESULT {
            *out = co_string(state().top_source);
            return S_OK;
        };
        t.ExecuteScript = [](ICoreWebView2_22*, LPCWSTR script,
                             ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
            log("ExecuteScript " + state().top_source + " " + escape(narrow(script)));
            if (done == nullptr)
                return S_OK;
            done->lpVtbl->AddRef(done);
            later([done] {
                // A script without a value of its own gives JSON null.
                done->lpVtbl->Invoke(done, S_OK, L"null");
                log("script completed");
                release_if(done);
            });
            return S_OK;
        };
        WF_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
        WF_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
        WF_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
        WF_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
        WF_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
        WF_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
        WF_FAKE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
        return t;
    }();
#undef WF_FAKE_EVENT
    return &v;
}

// --------------------------------------------------------------- controller

struct Controller : Object {
    WebView* webview = nullptr;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255}; // the engine's white
};

const ICoreWebView2Controller4Vtbl* controller_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2Controller4Vtbl>();
        t.get_CoreWebView2 = [](ICoreWebView2Controller4* This, ICoreWebView2** out) -> HRESULT {
            WebView* w = self<Controller>(This)->webview;
            ++w->refs;
            *out = iface<WebView, ICoreWebView2>(w);
            return S_OK;
        };
        t.put_Bounds = [](ICoreWebView2Controller4*, RECT r) -> HRESULT {
            log("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                std::to_string(r.right) + " " + std::to_string(r.bottom));
            state().bounds = r;
            return S_OK;
        };
        t.get_Bounds = [](ICoreWebView2Controller4*, RECT* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = state().bounds;
            return S_OK;
        };
        t.put_IsVisible = [](ICoreWebView2Controller4*, BOOL visible) -> HRESULT {
            log(std::string("put_IsVisible ") + (visible ? "1" : "0"));
            return S_OK;
        };
        t.MoveFocus = [](ICoreWebView2Controller4*,
                         COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
            log("MoveFocus " + std::to_string(static_cast<int>(reason)));
            return S_OK;
        };
        t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4*) -> HRESULT {
            log("NotifyParentWindowPositionChanged");
            return S_OK;
        };
        t.Close = [](ICoreWebView2Controller4*) -> HRESULT {
            log("Close");
            return S_OK;
        };
        // As documented for ICoreWebView2Controller2: opaque colours and full
        // transparency only, anything else is refused.
        t.put_DefaultBackgroundColor = [](ICoreWebView2Controller4* This,
                                          COREWEBVIEW2_COLOR c) -> HRESULT {
            log("put_DefaultBackgroundColor " + std::to_string(c.A) + " " + std::to_string(c.R) +
                " " + std::to_string(c.G) + " " + std::to_string(c.B));
            if (c.A != 0 && c.A != 255)
                return E_INVALIDARG;
            self<Controller>(This)->background = c;
            return S_OK;
        };
        t.get_DefaultBackgroundColor = [](ICoreWebView2Controller4* This,
                                          COREWEBVIEW2_COLOR* out) -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = self<Controller>(This)->background;
            return S_OK;
        };
        t.put_AllowExternalDrop = [](ICoreWebView2Controller4*, BOOL allow) -> HRESULT {
            log(std::string("put_AllowExternalDrop ") + (allow ? "1" : "0"));
            state().external_drop = allow != FALSE;
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// -------------------------------------------------------------- environment

const ICoreWebView2EnvironmentVtbl* environment_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2EnvironmentVtbl>();
        t.CreateCoreWebView2Controller =
            [](ICoreWebView2Environment*, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
            log(std::string("CreateCoreWebView2Controller ") +
                (::IsWindow(parent) ? "window" : "no-window"));
            if (!::IsWindow(parent))
                return E_INVALIDARG;
            state().parent = parent;
            done->lpVtbl->AddRef(done);
            later([done] {
                std::vector<const IID*> wv{&IID_ICoreWebView2, &IID_ICoreWebView2_2,
                                           &IID_ICoreWebView2_3};
                std::vector<const IID*> ctl{&IID_ICoreWebView2Controller,
                                            &IID_ICoreWebView2Controller2,
                                            &IID_ICoreWebView2Controller3};
                if (!old_runtime()) {
                    for (const IID* iid :
                         {&IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                          &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                          &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                          &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                          &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18,
                          &IID_ICoreWebView2_19, &IID_ICoreWebView2_20, &IID_ICoreWebView2_21,
                          &IID_ICoreWebView2_22})
                        wv.push_back(iid);
                    ctl.push_back(&IID_ICoreWebView2Controller4);
                }
                auto* w = create<WebView>(webview_vtbl(), "WebView", std::move(wv));
                state().webview = iface<WebView, ICoreWebView2_22>(w);
                auto* c = create<Controller>(controller_vtbl(), "Controller", std::move(ctl));
                c->webview = w; // the state holds the web view's reference
                done->lpVtbl->Invoke(done, S_OK, iface<Controller, ICoreWebView2Controller>(c));
                release_if(iface<Controller, ICoreWebView2Controller>(c));
                release_if(done);
            });
            return S_OK;
        };
        t.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                         LPCWSTR reason, LPCWSTR headers,
                                         ICoreWebView2WebResourceResponse** out) -> HRESULT {
            auto* r = create<Response>(response_vtbl(), "WebResourceResponse",
                                       {&IID_ICoreWebView2WebResourceResponse});
            r->status = status;
            r->reason = narrow(reason);
            r->headers = narrow(headers);
            if (content != nullptr) {
                unsigned char chunk[65536];
                ULONG n = 0;
                while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &n)) && n > 0)
                    r->body.insert(r->body.end(), chunk, chunk + n);
            }
            *out = iface<Response, ICoreWebView2WebResourceResponse>(r);
            return S_OK;
        };
        return t;
    }();
    return &v;
}

// ------------------------------------------------------------------ replay

std::vector<std::string> words(const std::string& line, std::size_t count) {
    // The first count-1 words split at spaces; the last takes the rest.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (out.size() + 1 < count) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos)
            break;
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    out.push_back(at <= line.size() ? line.substr(at) : std::string());
    while (out.size() < count)
        out.emplace_back();
    return out;
}

// The command id of the item labelled `text` (before any tab and
// accelerator) in `menu` or its submenus; 0 when there is none.
UINT menu_item(HMENU menu, const std::wstring& text) {
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            if (const UINT id = menu_item(sub, text))
                return id;
            continue;
        }
        wchar_t label[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), label, 256, MF_BYPOSITION);
        std::wstring shown(label);
        shown = shown.substr(0, shown.find(L'\t'));
        if (shown == text)
            return ::GetMenuItemID(menu, i);
    }
    return 0;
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

void replay(const std::string& line) {
    auto* top = reinterpret_cast<ICoreWebView2*>(state().webview);
    const std::string verb = words(line, 2)[0];
    if (verb == "request") {
        const std::string uri = words(line, 2)[1];
        if (!filtered(uri)) {
            log("request " + uri + " unfiltered");
            return;
        }
        auto* request = create<Request>(request_vtbl(), "WebResourceRequest",
                                        {&IID_ICoreWebView2WebResourceRequest});
        request->uri = uri;
        auto* a = create<RequestArgs>(request_args_vtbl(), "WebResourceRequestedEventArgs",
                                      {&IID_ICoreWebView2WebResourceRequestedEventArgs});
        a->request = request;
        auto* args = iface<RequestArgs, ICoreWebView2WebResourceRequestedEventArgs>(a);
        raise<ICoreWebView2WebResourceRequestedEventHandler>(event("WebResourceRequested"), top,
                                                             args);
        if (a->response == nullptr) {
            log("response " + uri + " none");
        } else {
            Response* r = a->response;
            log("response " + uri + " " + std::to_string(r->status) + " " + escape(r->reason) +
                " | " + escape(r->headers) + " | " + hex(r->body));
            release_if(iface<Response, ICoreWebView2WebResourceResponse>(r));
        }
        release_if(iface<Request, ICoreWebView2WebResourceRequest>(request));
        release_if(args);
    } else if (verb == "message" || verb == "message-json") {
        const auto w = words(line, 3);
        state().top_source = w[1];
        raise_message(event("WebMessageReceived"), false, nullptr, w[1], w[2], verb == "message");
    } else if (verb == "load") {
        Plain* a = make_content_loading();
        auto* args = iface<Plain, ICoreWebView2ContentLoadingEventArgs>(a);
        raise<ICoreWebView2ContentLoadingEventHandler>(event("ContentLoading"), top, args);
        release_if(args);
    } else if (verb == "frame") {
        const std::string name = words(line, 2)[1];
        std::vector<const IID*> iids{&IID_ICoreWebView2Frame};
        if (!old_runtime())
            iids.push_back(&IID_ICoreWebView2Frame2);
        Frame* f = create<Frame>(frame_vtbl(), "Frame", std::move(iids));
        f->frame_name = name;
        frames()[name] = f;
        auto* a = create<FrameCreatedArgs>(frame_created_vtbl(), "FrameCreatedEventArgs",
                                           {&IID_ICoreWebView2FrameCreatedEventArgs});
        a->frame = f;
        auto* args = iface<FrameCreatedArgs, ICoreWebView2FrameCreatedEventArgs>(a);
        raise<ICoreWebView2FrameCreatedEventHandler>(event("FrameCreated"), top, args);
        release_if(args);
        log("frame " + name + " listeners " + std::to_string(f->messages.handlers.size()));
    } else if (verb == "frame-message" || verb == "frame-load" || verb == "frame-gone") {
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
            raise_message(f->messages, true, sender, w[2], w[3], true);
        } else if (verb == "frame-load") {
            Plain* a = make_content_loading();
            auto* args = iface<Plain, ICoreWebView2ContentLoadingEventArgs>(a);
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
    } else if (verb == "attach") {
        attached().push_back(words(line, 2)[1]);
    } else if (verb == "drop") {
        const std::string uri = "file:///" + words(line, 2)[1];
        if (!state().external_drop) {
            log("drop refused " + uri);
            return;
        }
        auto* a = create<NavigationArgs>(navigation_vtbl(), "NavigationStartingEventArgs",
                                         {&IID_ICoreWebView2NavigationStartingEventArgs});
        a->uri = uri;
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
    if (s.scenario.empty()) {
        log("scenario done");
        return;
    }
    const std::string line = s.scenario.front();
    s.scenario.pop_front();
    replay(line);
    later(replay_next);
}

void load_scenario() {
    State& s = state();
    for (auto& [name, r] : s.events)
        for (auto& [token, h] : r.handlers)
            release_if(h);
    attached().clear();
    s = State();
    frames().clear();
    const std::string path = env(L"WF_FAKE_WEBVIEW2_SCENARIO");
    if (path.empty())
        return;
    std::ifstream in(widen(path).c_str());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("mode ", 0) == 0)
            s.mode = line.substr(5);
        else if (!line.empty() && line[0] != '#')
            s.scenario.push_back(line);
    }
}

} // namespace

// ------------------------------------------------------------------ exports

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    load_scenario();
    log(std::string("GetAvailableCoreWebView2BrowserVersionString ") +
        (folder == nullptr ? "default" : narrow(folder)));
    if (version == nullptr)
        return E_POINTER;
    if (state().mode == "no-runtime") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = co_string(old_runtime() ? "86.0.622.38" : "131.0.2903.40");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    const std::string data = data_folder == nullptr ? "(null)" : narrow(data_folder);
    const DWORD attributes =
        data_folder == nullptr ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(data_folder);
    const bool exists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (options != nullptr) {
        LPWSTR args = nullptr, target = nullptr;
        options->lpVtbl->get_AdditionalBrowserArguments(options, &args);
        options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target);
        log("options arguments=" + narrow(args) + " target=" + narrow(target));
        ::CoTaskMemFree(args);
        ::CoTaskMemFree(target);
    }
    log("CreateCoreWebView2EnvironmentWithOptions browser=" +
        std::string(folder == nullptr ? "default" : narrow(folder)) + " data=" + data +
        (exists ? " (exists)" : " (missing)") +
        " options=" + (options == nullptr ? "none" : "set"));
    if (done == nullptr)
        return E_POINTER;
    if (state().mode == "no-runtime")
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    done->lpVtbl->AddRef(done);
    later([done] {
        auto* e = create<Plain>(environment_vtbl(), "Environment", {&IID_ICoreWebView2Environment});
        auto* env = iface<Plain, ICoreWebView2Environment>(e);
        done->lpVtbl->Invoke(done, S_OK, env);
        release_if(env);
        release_if(done);
    });
    return S_OK;
}
