#include "shell/win32_webview2/no_runtime.hpp"

namespace wf::shell::webview2 {

std::wstring missing_runtime_text(const std::wstring& detail) {
    std::wstring text = L"Wrenfold needs the Microsoft Edge WebView2 Runtime, which is not "
                        L"installed on this computer or does not work.\n\n"
                        L"Get the Evergreen Runtime from Microsoft:\n";
    text += runtime_download_page;
    text += L"\n\nthen start Wrenfold again.";
    if (!detail.empty())
        text += L"\n\n(" + detail + L")";
    return text;
}

bool output_is_seen(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR: // a console (or a serial line)
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
        return true;
    default:
        return false;
    }
}

bool show_missing_runtime(const std::wstring& detail) {
    if (output_is_seen(::GetStdHandle(STD_ERROR_HANDLE)))
        return false;
    ::MessageBoxW(nullptr, missing_runtime_text(detail).c_str(), L"Wrenfold",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
    return true;
}

} // namespace wf::shell::webview2
