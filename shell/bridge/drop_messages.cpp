#include "shell/bridge/drop_messages.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "page_scripts_embedded.hpp"

namespace wf::shell {
namespace {

// Ours is a few dozen bytes; anything much longer is not worth parsing.
constexpr std::size_t max_drop_message = 256;

struct KindName {
    FileDrop::Kind kind;
    std::string_view name;
};
constexpr KindName kind_names[] = {{FileDrop::Kind::enter, "enter"},
                                   {FileDrop::Kind::over, "over"},
                                   {FileDrop::Kind::drop, "drop"},
                                   {FileDrop::Kind::leave, "leave"}};

std::optional<int> coordinate(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

std::string web_message_drop_script() {
    // Everything the listeners use is taken now, at document creation,
    // before any script of the page could replace it; the listeners are the
    // first on the window's capture path, so nothing of the page sees the
    // drag before them, and stopping it there keeps it from the page.
    //
    // The engine's drag data is protected until the drop: before it, the
    // types say "Files" but the list of files is empty, so only the drop
    // brings files. Enter and leave follow the count of elements entered,
    // since the engine raises dragenter on the new element before dragleave
    // on the old one.
    return std::string(generated::page_scripts::web_message_drop());
}

std::optional<FileDrop> decode_drop_message(std::string_view text) {
    if (text.size() > max_drop_message) {
        return std::nullopt;
    }
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    auto kind = doc.find("drop");
    if (kind == doc.end() || !kind->is_string()) {
        return std::nullopt;
    }
    const auto& name = kind->get_ref<const std::string&>();
    for (const auto& known : kind_names) {
        if (known.name != name) {
            continue;
        }
        FileDrop drop;
        drop.kind = known.kind;
        if (drop.kind == FileDrop::Kind::leave) {
            return drop;
        }
        auto x = coordinate(doc, "x");
        auto y = coordinate(doc, "y");
        if (!x || !y) {
            return std::nullopt;
        }
        drop.x = *x;
        drop.y = *y;
        return drop;
    }
    return std::nullopt;
}

} // namespace wf::shell
