#include "shell/backend/writing_menu.hpp"

#include <array>
#include <utility>

namespace wf::shell {

bool writing_menu_keeps(WritingMenuItem item, bool devtools) {
    switch (item) {
    case WritingMenuItem::undo:
    case WritingMenuItem::redo:
    case WritingMenuItem::cut:
    case WritingMenuItem::copy:
    case WritingMenuItem::paste:
    case WritingMenuItem::delete_selection:
    case WritingMenuItem::select_all:
    case WritingMenuItem::spelling:
    case WritingMenuItem::copy_link_address:
    case WritingMenuItem::copy_image:
    case WritingMenuItem::reload:
        return true;
    case WritingMenuItem::inspect:
        return devtools;
    case WritingMenuItem::other:
        return false;
    }
    return false;
}

WritingMenuItem webview2_menu_item(std::wstring_view name) {
    static constexpr std::array<std::pair<std::wstring_view, WritingMenuItem>, 12> names{{
        {L"undo", WritingMenuItem::undo},
        {L"redo", WritingMenuItem::redo},
        {L"cut", WritingMenuItem::cut},
        {L"copy", WritingMenuItem::copy},
        {L"paste", WritingMenuItem::paste},
        {L"delete", WritingMenuItem::delete_selection},
        {L"selectAll", WritingMenuItem::select_all},
        {L"spellCheck", WritingMenuItem::spelling},
        {L"copyLink", WritingMenuItem::copy_link_address},
        {L"copyImage", WritingMenuItem::copy_image},
        {L"reload", WritingMenuItem::reload},
        {L"inspectElement", WritingMenuItem::inspect},
    }};
    for (const auto& [known, item] : names) {
        if (name == known) {
            return item;
        }
    }
    return WritingMenuItem::other;
}

} // namespace wf::shell
