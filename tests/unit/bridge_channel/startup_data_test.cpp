// The extension's start-up data: what the host encodes is what the extension
// decodes, field by field, and anything else is refused, never half read.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk_webkit/startup_data.hpp"

namespace {

using namespace wf::shell::gtk;

// Owns a GVariant, sinking a floating one.
struct Variant {
    GVariant* v;
    explicit Variant(GVariant* given) : v(g_variant_ref_sink(given)) {}
    ~Variant() { g_variant_unref(v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

StartupData sample() {
    StartupData d;
    d.socket_address = "wrenfold-bridge-00ff";
    for (std::size_t i = 0; i < d.token.size(); ++i) {
        d.token[i] = static_cast<std::uint8_t>(0xf0 + i * 7); // every nibble value differs
    }
    d.app_origin = "wrenfold://localhost";
    d.too_large = "too large: \xc3\xa9";
    d.max_body = (std::uint64_t{1} << 40) + 3; // past 32 bits
    d.bridge_source = "(function (t) {})";
    d.handoffs = {{"_blank", {"https://", "mailto:"}, "opener:open_url", "url"},
                  {"", {}, "a:b", "x"}};
    d.globals = {"__wrenfold_bridge__", "__WRENFOLD__"};
    d.inert_documents = {}; // an empty list survives too
    return d;
}

TEST(StartupData, WhatTheHostEncodesTheExtensionDecodes) {
    const StartupData in = sample();
    Variant encoded(encode_startup_data(in));
    auto out = decode_startup_data(encoded.v);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->socket_address, in.socket_address);
    EXPECT_EQ(out->token, in.token);
    EXPECT_EQ(out->app_origin, in.app_origin);
    EXPECT_EQ(out->too_large, in.too_large);
    EXPECT_EQ(out->max_body, in.max_body);
    EXPECT_EQ(out->bridge_source, in.bridge_source);
    ASSERT_EQ(out->handoffs.size(), in.handoffs.size());
    for (std::size_t i = 0; i < in.handoffs.size(); ++i) {
        EXPECT_EQ(out->handoffs[i].target, in.handoffs[i].target) << i;
        EXPECT_EQ(out->handoffs[i].prefixes, in.handoffs[i].prefixes) << i;
        EXPECT_EQ(out->handoffs[i].command, in.handoffs[i].command) << i;
        EXPECT_EQ(out->handoffs[i].argument, in.handoffs[i].argument) << i;
    }
    EXPECT_EQ(out->globals, in.globals);
    EXPECT_EQ(out->inert_documents, in.inert_documents);
}

TEST(StartupData, AnythingElseIsRefusedWithAReason) {
    const std::string good_token(32, 'a');
    auto empty = [](const char* element) {
        return g_variant_new_array(G_VARIANT_TYPE(element), nullptr, 0);
    };
    auto with_token = [&](const std::string& token) {
        return g_variant_new("(ssssts@a(sasss)@as@as)", "name", token.c_str(), "o", "t", guint64{1},
                             "s", empty("(sasss)"), empty("s"), empty("s"));
    };
    struct Case {
        const char* name;
        GVariant* value; // floating, or null
        const char* error;
    };
    const Case cases[] = {
        {"none", nullptr, "no start-up data"},
        {"a string", g_variant_new_string("(sssstsa(sasss)asas)"), "no start-up data"},
        {"a field short",
         g_variant_new("(ssssts@a(sasss)@as)", "n", "t", "o", "t", guint64{1}, "s",
                       empty("(sasss)"), empty("s")),
         "no start-up data"},
        {"a field of another type",
         g_variant_new("(ssssss@a(sasss)@as@as)", "n", "t", "o", "t", "1", "s", empty("(sasss)"),
                       empty("s"), empty("s")),
         "no start-up data"},
        {"token one digit short", with_token(good_token.substr(1)), "bad start-up data"},
        {"token one digit long", with_token(good_token + "a"), "bad start-up data"},
        {"token in upper case", with_token(std::string(32, 'A')), "bad start-up data"},
        {"token not hex", with_token(std::string(31, 'a') + "g"), "bad start-up data"},
    };
    for (const auto& c : cases) {
        GVariant* held = c.value != nullptr ? g_variant_ref_sink(c.value) : nullptr;
        auto out = decode_startup_data(held);
        EXPECT_FALSE(out) << c.name;
        if (!out) {
            EXPECT_EQ(out.error().message, c.error) << c.name;
        }
        if (held != nullptr) {
            g_variant_unref(held);
        }
    }
    Variant good(with_token(good_token));
    auto out = decode_startup_data(good.v);
    ASSERT_TRUE(out) << out.error().message;
    channel::Token all_aa;
    all_aa.fill(0xaa);
    EXPECT_EQ(out->token, all_aa);
}

} // namespace
