// Text and the log, callbacks posted to the host's message loop, the COM
// objects' common parts and the engine's state.
#include "fake_engine.hpp"

namespace fake_webview2::detail {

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

// What the real engine would refuse or do differently; every test fails on
// a logged fault.
void fault(const std::string& what) {
    log("FAULT " + what);
}

bool on_ui_thread() {
    return ui_thread == 0 || ::GetCurrentThreadId() == ui_thread;
}

LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == run_message) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        // Never re-entrantly: what a handler's own loop dispatches waits
        // until the handler has returned, as the engine's events do.
        if (handler_depth > 0) {
            held_back.push_back(fn);
            return 0;
        }
        (*fn)();
        delete fn;
        return 0;
    }
    if (msg == sentinel_message) {
        if (handler_depth > 0 && wparam == handler_serial)
            fault("a handler ran a message loop: " + running_handler);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

void ensure_poster() {
    if (poster != nullptr)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = poster_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeWebView2Poster";
    ::RegisterClassW(&wc);
    poster = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
}

void post_raw(std::function<void()>* fn) {
    ensure_poster();
    ::PostMessageW(poster, run_message, 0, reinterpret_cast<LPARAM>(fn));
}

void later(std::function<void()> fn) {
    post_raw(new std::function<void()>(std::move(fn)));
}
#include "webview2_interfaces.inc"

const InterfaceSlots* interface_of(REFIID iid) {
    for (const InterfaceSlots& i : interface_table)
        if (IsEqualIID(iid, *i.iid))
            return &i;
    return nullptr;
}

// The interface an interface derives from first: the one that declares its
// first method after IUnknown's. Interfaces of one object share it.
std::string root_of(const InterfaceSlots& i) {
    if (i.count <= 3)
        return i.name;
    const std::string first = i.slots[3];
    return first.substr(0, first.find("::"));
}

// The name the header gives slot N of this object's method table: the
// object's longest interface names them all.
std::string slot_name(const Object* o, int n) {
    const InterfaceSlots* longest = nullptr;
    for (const IID* iid : o->iids)
        if (const InterfaceSlots* i = interface_of(*iid);
            i && (!longest || i->count > longest->count))
            longest = i;
    if (longest != nullptr && static_cast<std::size_t>(n) < longest->count)
        return longest->slots[n];
    return std::string(o->name) + " slot " + std::to_string(n);
}

HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
    Object* o = static_cast<Object*>(self);
    if (out == nullptr)
        return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : o->iids)
        known = known || IsEqualIID(riid, *iid);
    if (!known) {
        // An interface of this object that the runtime the fake plays
        // (that of the SDK header) offers, but the fake does not: the host
        // would take its path for an older runtime here, which the real
        // one never makes it take. An older runtime ("mode old") lacks it
        // indeed, and another object's interface is refused by the real
        // engine too.
        const InterfaceSlots* wanted = interface_of(riid);
        if (wanted != nullptr && !old_runtime()) {
            const std::string root = root_of(*wanted);
            for (const IID* iid : o->iids)
                if (const InterfaceSlots* has = interface_of(*iid); has && root_of(*has) == root) {
                    fault(std::string("unmodelled interface ") + wanted->name);
                    break;
                }
        }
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

const ICoreWebView2DeferralVtbl* deferral_vtbl() {
    static const auto v = [] {
        auto t = base_table<ICoreWebView2DeferralVtbl>();
        t.Complete = [](ICoreWebView2Deferral* This) -> HRESULT {
            WF_FAKE_ON_UI_THREAD("Deferral.Complete");
            Deferral* d = self<Deferral>(This);
            if (!d->done)
                return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); // completed already
            auto done = std::move(d->done);
            d->done = nullptr;
            done();
            return S_OK;
        };
        return t;
    }();
    return &v;
}

ICoreWebView2Deferral* make_deferral(std::function<void()> done) {
    Deferral* d = create<Deferral>(deferral_vtbl(), "Deferral", {&IID_ICoreWebView2Deferral});
    d->done = std::move(done);
    return iface<Deferral, ICoreWebView2Deferral>(d);
}

} // namespace fake_webview2::detail
