// Script dialogs and the engine's context menu.
#include "shell/win32_webview2/engine_impl.hpp"

namespace wf::shell::webview2 {

using namespace engine_detail;

HRESULT Engine::Impl::subscribe_dialogs() {
    std::weak_ptr<Impl> weak = weak_from_this();
    EventRegistrationToken token{};
    HRESULT hr = webview->add_ScriptDialogOpening(
        ScriptDialogOpening::make([weak](ICoreWebView2*,
                                         ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            if (auto self = weak.lock())
                self->on_script_dialog(args);
            return S_OK;
        }).get(),
        &token);
    if (FAILED(hr))
        return hr;
    return S_OK;
}

// Only while the default dialogs are off (ScriptDialogOpening is raised
// for no other). Whatever is not accepted here or later is a cancel.
// Runtimes before 115.0.1830 let the navigation go on whatever the host
// answered a beforeunload (WebView2Feedback 628, 1237, 3355); the oldest
// this build accepts (minimum_runtime()) is past that.
void Engine::Impl::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    CoString uri;
    if (closed || FAILED(args->get_Kind(&kind)) || FAILED(args->get_Uri(uri.put())))
        return;
    const bool beforeunload = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
    // The engine names the document that asked; the top document is the
    // engine's own word too. A frame that is not local in a local page
    // would hold the whole page (and its bridge) waiting on a dialog.
    CoString top_uri;
    const std::string top =
        SUCCEEDED(webview->get_Source(top_uri.put())) ? narrow(top_uri.str()) : "";
    const std::string sender = narrow(uri.str());
    const bool refused = is_local_page(options.app_origin, top) &&
                         !is_local_sender(options.app_origin, origin_of_address(sender),
                                          std::vector<std::string>{origin_of_address(top)});
    if (beforeunload && (unload_quietly || refused)) {
        (void)args->Accept();
        return;
    }
    if (refused || !callbacks.script_dialog)
        return;
    ScriptDialog dialog;
    dialog.kind = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM  ? ScriptDialogKind::confirm
                  : kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT ? ScriptDialogKind::prompt
                  : beforeunload                                   ? ScriptDialogKind::beforeunload
                                                                   : ScriptDialogKind::alert;
    CoString message, default_text;
    if (SUCCEEDED(args->get_Message(message.put())))
        dialog.message = narrow(message.str());
    if (SUCCEEDED(args->get_DefaultText(default_text.put())))
        dialog.default_text = narrow(default_text.str());
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral)
        return;
    // The dialog is modal: not inside the handler.
    ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
    std::weak_ptr<Impl> weak = weak_from_this();
    defer([weak, held, deferral, dialog] {
        auto answered = std::make_shared<bool>(false);
        DialogAnswer answer = [held, deferral, answered](bool accepted, const std::string& text) {
            if (std::exchange(*answered, true))
                return;
            if (accepted) {
                (void)held->put_ResultText(widen(text).c_str());
                (void)held->Accept();
            }
            (void)deferral->Complete();
        };
        auto self = weak.lock();
        if (!self || self->closed)
            return answer(false, "");
        // The session ended while the question waited its turn.
        if (dialog.kind == ScriptDialogKind::beforeunload && self->unload_quietly)
            return answer(true, "");
        self->callbacks.script_dialog(dialog, std::move(answer));
    });
}

HRESULT Engine::Impl::subscribe_context_menu() {
    EventRegistrationToken token{};
    // The engine's context menu, less what a writer has no use for
    // (writing_menu.hpp). Older runtimes show theirs whole.
    if (auto w11 = webview.as<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
        const HRESULT hr = w11->add_ContextMenuRequested(
            ContextMenuRequested::make([devtools = options.settings.devtools](
                                           ICoreWebView2*,
                                           ICoreWebView2ContextMenuRequestedEventArgs* args) {
                ComPtr<ICoreWebView2ContextMenuItemCollection> items;
                if (SUCCEEDED(args->get_MenuItems(items.put())))
                    keep_writing_items(items.get(), devtools);
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace wf::shell::webview2
