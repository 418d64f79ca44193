#include "shell/commands/menu_support.hpp"

#include "shell/backend/unsupported.hpp"
#include "shell/commands/images.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

namespace {

std::shared_ptr<menu::Hub> hub_of(Context& c) {
    std::lock_guard lock(c.state->mutex);
    if (!c.state->menus) {
        c.state->menus = std::make_shared<menu::Hub>();
    }
    if (c.state->menus->bind(c.core) == nullptr) {
        return nullptr;
    }
    return c.state->menus;
}

Error unsupported(const Context& c) {
    return command_not_supported(c.call.key);
}

} // namespace

Handler menu_handler(MenuOp op) {
    return [op](Context& c) -> Result<json> {
        auto hub = hub_of(c);
        if (!hub) {
            return unsupported(c);
        }
        return op(c, *hub);
    };
}

Handler locked_menu_handler(MenuOp op) {
    return menu_handler([op](Context& c, menu::Hub& hub) -> Result<json> {
        std::lock_guard lock(c.state->mutex);
        return op(c, hub);
    });
}

void add_needing(HandlerTable& table, HandlerTable commands, PlatformFeature feature) {
    for (auto& [key, command] : commands) {
        command.needs = feature;
        table.insert_or_assign(key, std::move(command));
    }
}

Result<std::shared_ptr<menu::Item>> item_arg(Context& c, std::string_view name) {
    auto rid = c.args.integer(name, 1, max_id);
    if (!rid) {
        return rid.error();
    }
    return c.state->resources.get<menu::Item>(*rid, c.call.caller.webview);
}

Result<std::shared_ptr<menu::Item>> menu_arg(Context& c, std::string_view name) {
    auto item = item_arg(c, name);
    if (item && (*item)->type != menu::ItemKind::menu) {
        return Error{"resource " + std::to_string((*item)->rid) + " is a " +
                     std::string((*item)->kind()) + ", not a Menu"};
    }
    return item;
}

Result<std::shared_ptr<const RgbaImage>> icon_arg(Context& c, const json& value) {
    if (value.is_null()) {
        return std::shared_ptr<const RgbaImage>();
    }
    if (value.is_number()) {
        auto rid = Args(json{{"icon", value}}).integer("icon", 1, max_id);
        if (!rid) {
            return rid.error();
        }
        auto image = c.state->resources.get<Image>(*rid, c.call.caller.webview);
        if (!image) {
            return image.error();
        }
        return std::make_shared<const RgbaImage>((*image)->pixels);
    }
    if (value.is_array()) {
        auto bytes = Args(json{{"icon", value}}).bytes("icon", max_image_file_bytes);
        if (!bytes) {
            return bytes.error();
        }
        auto format = sniff_image_format(*bytes);
        if (!format) {
            return Error{"the icon is not an image: PNG, JPEG and ICO images are accepted"};
        }
        auto image = c.core.backend->decode_image(*format, *bytes, ImageLimits{});
        if (!image) {
            return Error{"the icon cannot be decoded: " + image.error().message};
        }
        if (auto status = check_image(*image, ImageLimits{}); !status) {
            return status.error();
        }
        return std::make_shared<const RgbaImage>(std::move(*image));
    }
    return Error{"argument \"icon\" must be an image resource id, a list of the bytes of a PNG, "
                 "JPEG or ICO file, or null"};
}

Result<std::string> id_arg(Context& c, std::uint64_t token) {
    auto id = c.args.optional_string("id", menu::max_id_bytes);
    if (!id) {
        return id.error();
    }
    if (!*id) {
        return "wf-" + std::to_string(token);
    }
    if ((*id)->empty()) {
        return Error{"argument \"id\" must not be empty"};
    }
    if (auto status = menu::check_text("argument \"id\"", **id, menu::max_id_bytes); !status) {
        return status.error();
    }
    return std::move(**id);
}

Result<json> item_handle(Context& c, const std::shared_ptr<menu::Item>& item) {
    auto held = c.state->resources.get<menu::Item>(item->rid, item->webview);
    if (!held || held->get() != item.get()) {
        auto rid = c.state->resources.add(item->webview, item);
        if (!rid) {
            return rid.error();
        }
        item->rid = *rid;
    }
    return json{{"rid", item->rid}, {"id", item->id}, {"kind", std::string(item->kind())}};
}

} // namespace wf::shell::cmd
