#include "shell/gtk_webkit/startup_data.hpp"

namespace wf::shell::gtk {
namespace {

// One tuple, its fields in StartupData's order; the handoffs are
// (target, prefixes, command, argument).
constexpr const char* type_string = "(sssstsa(sasss)asas)";

GVariant* strings(const std::vector<std::string>& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : list) {
        g_variant_builder_add(&builder, "s", item.c_str());
    }
    return g_variant_builder_end(&builder);
}

// The strings of an "as" iterator, which it frees.
std::vector<std::string> take_strings(GVariantIter* iter) {
    std::vector<std::string> out;
    const char* item = nullptr;
    while (g_variant_iter_next(iter, "&s", &item)) {
        out.emplace_back(item);
    }
    g_variant_iter_free(iter);
    return out;
}

} // namespace

GVariant* encode_startup_data(const StartupData& data) {
    const std::string token = channel::hex(data.token.data(), data.token.size());
    GVariantBuilder links;
    g_variant_builder_init(&links, G_VARIANT_TYPE("a(sasss)"));
    for (const auto& h : data.handoffs) {
        g_variant_builder_add(&links, "(s@asss)", h.target.c_str(), strings(h.prefixes),
                              h.command.c_str(), h.argument.c_str());
    }
    return g_variant_new("(sssstsa(sasss)@as@as)", data.socket_address.c_str(), token.c_str(),
                         data.app_origin.c_str(), data.too_large.c_str(),
                         static_cast<guint64>(data.max_body), data.bridge_source.c_str(), &links,
                         strings(data.globals), strings(data.inert_documents));
}

Result<StartupData> decode_startup_data(GVariant* value) {
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(type_string))) {
        return Error{"no start-up data"};
    }
    StartupData data;
    const char* name = nullptr;
    const char* token = nullptr;
    const char* app_origin = nullptr;
    const char* too_large = nullptr;
    guint64 max_body = 0;
    const char* bridge_source = nullptr;
    GVariantIter* links = nullptr;
    GVariantIter* globals = nullptr;
    GVariantIter* inert = nullptr;
    g_variant_get(value, "(&s&s&s&st&sa(sasss)asas)", &name, &token, &app_origin, &too_large,
                  &max_body, &bridge_source, &links, &globals, &inert);
    const char* target = nullptr;
    GVariantIter* prefixes = nullptr;
    const char* command = nullptr;
    const char* argument = nullptr;
    while (g_variant_iter_next(links, "(&sas&s&s)", &target, &prefixes, &command, &argument)) {
        data.handoffs.push_back({target, take_strings(prefixes), command, argument});
    }
    g_variant_iter_free(links);
    data.globals = take_strings(globals);
    data.inert_documents = take_strings(inert);
    if (!channel::unhex(token, data.token.data(), data.token.size())) {
        return Error{"bad start-up data"};
    }
    data.socket_address = name;
    data.app_origin = app_origin;
    data.too_large = too_large;
    data.max_body = max_body;
    data.bridge_source = bridge_source;
    return data;
}

} // namespace wf::shell::gtk
