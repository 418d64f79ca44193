#include "shell/win32_webview2/script_dialogs.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/win32_webview2/text.hpp"

namespace wf::shell::win32 {
namespace {

constexpr int message_id = 100;
constexpr int edit_id = 101;

struct OpenDialog {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::wstring message, default_text;
    webview2::DialogAnswer answer;
};

// The dialogs up now, innermost last; main thread only.
std::vector<OpenDialog*>& open_dialogs() {
    static std::vector<OpenDialog*> list;
    return list;
}

void give_answer(OpenDialog& d, bool accepted, const std::string& text) {
    if (auto answer = std::exchange(d.answer, nullptr))
        answer(accepted, text);
}

std::wstring window_title(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, title.data(), length + 1)));
    return title;
}

// A dialog template in memory: DLGTEMPLATE, then its items, each aligned
// to a DWORD, with the texts left empty and set at WM_INITDIALOG.
class Template {
  public:
    void dialog(DWORD style, short cx, short cy, int items) {
        add_dword(style | DS_SETFONT);
        add_dword(0); // extended style
        add_word(static_cast<WORD>(items));
        add_word(0);
        add_word(0);
        add_word(static_cast<WORD>(cx));
        add_word(static_cast<WORD>(cy));
        add_word(0); // no menu
        add_word(0); // the standard dialog class
        add_word(0); // title set later
        add_word(9); // point size
        add_text(L"Segoe UI");
    }
    void item(DWORD style, short x, short y, short cx, short cy, int id, WORD cls,
              const wchar_t* text) {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        add_dword(style | WS_CHILD | WS_VISIBLE);
        add_dword(0);
        for (short v : {x, y, cx, cy})
            add_word(static_cast<WORD>(v));
        add_word(static_cast<WORD>(id));
        add_word(0xFFFF);
        add_word(cls);
        add_text(text);
        add_word(0); // no creation data
    }
    const DLGTEMPLATE* get() { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

  private:
    void add_word(WORD w) {
        bytes_.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    void add_dword(DWORD d) {
        add_word(static_cast<WORD>(d & 0xFFFF));
        add_word(static_cast<WORD>(d >> 16));
    }
    void add_text(const wchar_t* s) {
        for (; *s != L'\0'; ++s)
            add_word(static_cast<WORD>(*s));
        add_word(0);
    }
    // WORD-aligned by construction; DialogBoxIndirect wants DWORD alignment
    // of the start, which a vector of bytes from operator new has.
    std::vector<std::uint8_t> bytes_;
};

constexpr WORD button_class = 0x0080, edit_class = 0x0081, static_class = 0x0082;

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* d = reinterpret_cast<OpenDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        d = reinterpret_cast<OpenDialog*>(lparam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
        d->hwnd = hwnd;
        open_dialogs().push_back(d);
        // The application's name, never the address of whatever page asks.
        ::SetWindowTextW(hwnd, window_title(d->owner).c_str());
        ::SetDlgItemTextW(hwnd, message_id, d->message.c_str());
        if (d->kind == ScriptDialogKind::prompt) {
            ::SetDlgItemTextW(hwnd, edit_id, d->default_text.c_str());
            HWND edit = ::GetDlgItem(hwnd, edit_id);
            ::SetFocus(edit);
            ::SendMessageW(edit, EM_SETSEL, 0, -1);
            return FALSE; // the focus is set
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (d == nullptr || (id != IDOK && id != IDCANCEL))
            break;
        std::string text;
        if (id == IDOK && d->kind == ScriptDialogKind::prompt) {
            HWND edit = ::GetDlgItem(hwnd, edit_id);
            std::wstring w(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
            w.resize(static_cast<std::size_t>(
                ::GetWindowTextW(edit, w.data(), static_cast<int>(w.size()))));
            text = narrow(w);
        }
        // An alert has OK alone, and dismissing it any way is the same.
        give_answer(*d, id == IDOK && d->kind != ScriptDialogKind::alert, text);
        ::EndDialog(hwnd, id);
        return TRUE;
    }
    case WM_DESTROY:
        if (d != nullptr) {
            auto& list = open_dialogs();
            list.erase(std::remove(list.begin(), list.end(), d), list.end());
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void run_script_dialog(HWND owner, ScriptDialogKind kind, const std::string& message,
                       const std::string& default_text, webview2::DialogAnswer answer) {
    OpenDialog d;
    d.owner = owner;
    d.kind = kind;
    // The page says nothing with beforeunload: the question is ours.
    d.message = kind == ScriptDialogKind::beforeunload
                    ? L"Leave this page? What you changed may not be saved."
                    : widen(message);
    d.default_text = widen(default_text);
    d.answer = std::move(answer);

    // Dialog units; the message gets as many lines as it roughly needs,
    // up to a screenful.
    const short width = 260, margin = 7, button_w = 50, button_h = 14;
    std::size_t lines = 1;
    std::size_t run = 0;
    for (wchar_t c : d.message) {
        if (c == L'\n' || ++run > 60) {
            ++lines;
            run = 0;
        }
    }
    const short text_h = static_cast<short>(std::min<std::size_t>(lines, 20) * 10);
    const bool prompt = kind == ScriptDialogKind::prompt;
    const short edit_y = static_cast<short>(margin + text_h + 4);
    const short buttons_y = static_cast<short>((prompt ? edit_y + 14 : margin + text_h) + 8);
    const short height = static_cast<short>(buttons_y + button_h + margin);
    const bool two_buttons = kind != ScriptDialogKind::alert;

    Template t;
    // Visible from the start: a modal dialog without it shows only once
    // the thread's queue runs dry, which a busy page may never let happen.
    t.dialog(DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, width,
             height, 2 + (prompt ? 1 : 0) + (two_buttons ? 1 : 0));
    t.item(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, margin, margin, width - 2 * margin, text_h,
           message_id, static_class, L"");
    if (prompt)
        t.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, margin, edit_y, width - 2 * margin, 14,
               edit_id, edit_class, L"");
    const bool leave = kind == ScriptDialogKind::beforeunload;
    short x = static_cast<short>(width - margin - button_w);
    if (two_buttons) {
        t.item(BS_PUSHBUTTON | WS_TABSTOP, x, buttons_y, button_w, button_h, IDCANCEL, button_class,
               leave ? L"Stay" : L"Cancel");
        x = static_cast<short>(x - button_w - 4);
    }
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, x, buttons_y, button_w, button_h, IDOK, button_class,
           leave ? L"Leave" : L"OK");

    const INT_PTR shown = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), t.get(), owner,
                                                    dialog_proc, reinterpret_cast<LPARAM>(&d));
    // Not shown at all (no resources, the owner gone): a cancel, which
    // leaves the page where it is.
    (void)shown;
    give_answer(d, false, "");
}

void answer_script_dialogs_for_session_end() {
    const auto open = open_dialogs(); // a copy: answers may open or close others
    for (OpenDialog* d : open) {
        give_answer(*d, d->kind == ScriptDialogKind::beforeunload, "");
        if (d->hwnd != nullptr)
            ::EndDialog(d->hwnd, IDCANCEL);
    }
}

} // namespace wf::shell::win32
