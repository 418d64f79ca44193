// A backend that overrides nothing optional answers each platform feature
// with the refusal text pages and tests compare, word for word.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shell/backend/backend.hpp"

namespace wf::shell {
namespace {

class BareBackend final : public Backend {
  public:
    Status init(Host&) override { return ok(); }
    Status create_window(const WindowPlan&) override { return ok(); }
    void navigate(std::string_view, const std::string&) override {}
    void run() override {}
    bool post(std::function<void()>) override { return false; }
    bool on_main_thread() const override { return true; }
    std::filesystem::path user_dir(UserDir) const override { return {}; }
    std::optional<WindowState> window_state(std::string_view) const override { return {}; }
    Status toggle_maximize(std::string_view) override { return ok(); }
    std::string_view app_origin() const override { return {}; }
};

template <class T>
std::string refusal(const Result<T>& r) {
    return r ? std::string("(no error)") : r.error().message;
}

TEST(BackendDefaults, EachMissingFeatureSaysSoInItsOwnWords) {
    BareBackend b;
    const std::uint8_t byte = 0;
    const struct {
        std::function<std::string()> call;
        const char* text;
    } rows[] = {
        {[&] { return refusal(b.resource_dir()); },
         "the resource folder is not supported on this platform"},
        {[&] { return refusal(b.bundle_type()); },
         "the bundle type is not supported on this platform"},
        {[&] { return refusal(b.monitors()); }, "monitors are not supported on this platform"},
        {[&] { return refusal(b.primary_monitor()); },
         "the primary monitor is not supported on this platform"},
        {[&] { return refusal(b.window_monitor("main")); },
         "the current monitor is not supported on this platform"},
        {[&] { return refusal(b.cursor_position()); },
         "the cursor position is not supported on this platform"},
        {[&] { return refusal(b.window_theme("main")); },
         "the window theme is not supported on this platform"},
        {[&] { return refusal(b.webview_bounds("main")); },
         "web view bounds are not supported on this platform"},
        {[&] { return refusal(b.toggle_devtools("main")); },
         "developer tools are not supported on this platform"},
        {[&] { return refusal(b.evaluate_script("main", "1")); },
         "running scripts in pages is not supported on this platform"},
        {[&] {
             return refusal(b.decode_image(ImageFormat{}, {&byte, 1}, ImageLimits{}));
         },
         "decoding images is not supported on this platform"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.call(), row.text);
    }
}

} // namespace
} // namespace wf::shell
