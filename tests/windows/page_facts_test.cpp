// What the Win32 backend tells page commands without a web view: images
// decoded by the system's imaging component, monitors, the pointer, and what
// a frame allows and how it is themed. PNG and ICO fixtures are written by
// hand (image_fixtures.hpp), JPEG by the system's own encoder.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <array>
#include <cstdint>
#include <vector>

#include "image_fixtures.hpp"
#include "shell/win32_webview2/backend.hpp"
#include "shell/win32_webview2/wic_ids.hpp"
#include "shell/win32_webview2/window.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "support.hpp"

namespace wf::windows_test {
namespace {

using shell::ImageFormat;
using shell::ImageLimits;

// ------------------------------------------------------------- fixtures --

Bytes solid(std::uint32_t side, std::uint8_t red) {
    Bytes out;
    for (std::uint32_t i = 0; i < side * side; ++i)
        out.insert(out.end(), {red, 0, 0, 255});
    return out;
}

// An 8 x 8 JPEG of one colour (JPEG blurs colours across neighbours), written
// by the system's own encoder.
constexpr std::array<std::uint8_t, 3> jpeg_colour = {200, 100, 50};
constexpr UINT jpeg_side = 8;

Bytes jpeg_fixture() {
    using namespace shell::win32::wic;
    IWICImagingFactory* factory = nullptr;
    IStream* memory = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* props = nullptr;
    Bytes out;
    WICPixelFormatGUID format = pixel_format_bgr;
    BYTE bgr[jpeg_side * jpeg_side * 3];
    for (UINT i = 0; i < jpeg_side * jpeg_side; ++i) {
        bgr[i * 3 + 0] = jpeg_colour[2];
        bgr[i * 3 + 1] = jpeg_colour[1];
        bgr[i * 3 + 2] = jpeg_colour[0];
    }
    if (SUCCEEDED(::CoCreateInstance(clsid_imaging_factory, nullptr, CLSCTX_INPROC_SERVER,
                                     iid_imaging_factory, reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(::CreateStreamOnHGlobal(nullptr, TRUE, &memory)) &&
        SUCCEEDED(factory->CreateEncoder(container_jpeg, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(memory, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, &props)) && SUCCEEDED(frame->Initialize(props)) &&
        SUCCEEDED(frame->SetSize(jpeg_side, jpeg_side)) &&
        SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, pixel_format_bgr) &&
        SUCCEEDED(frame->WritePixels(jpeg_side, jpeg_side * 3, sizeof bgr, bgr)) &&
        SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
        HGLOBAL global = nullptr;
        if (SUCCEEDED(::GetHGlobalFromStream(memory, &global))) {
            STATSTG stat{};
            memory->Stat(&stat, STATFLAG_NONAME);
            const auto* p = static_cast<const std::uint8_t*>(::GlobalLock(global));
            out.assign(p, p + stat.cbSize.QuadPart);
            ::GlobalUnlock(global);
        }
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{props, frame, encoder, memory, factory})
        if (u != nullptr)
            u->Release();
    return out;
}

class Images : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { ::CoUninitialize(); }

    Result<shell::RgbaImage> decode(ImageFormat format, const Bytes& bytes,
                                    const ImageLimits& limits = {}) const {
        return backend_.decode_image(format, bytes, limits);
    }

    shell::win32::Win32Backend backend_;
};

// ---------------------------------------------------------------- images --

// Straight alpha, rows top to bottom, RGBA: as pages and the GTK backend
// have them.
TEST_F(Images, PngAndIcoGiveTheirExactPixels) {
    const Bytes png = png_of(sample_rgba, 3, 2);
    struct Case {
        const char* name;
        ImageFormat format;
        Bytes bytes;
    };
    for (const Case& c :
         {Case{"png", ImageFormat::png, png}, Case{"ico", ImageFormat::ico, ico_of({{3, png}})}}) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.format, c.bytes);
        ASSERT_TRUE(image.ok()) << image.error().message;
        EXPECT_EQ(image->width, 3u);
        EXPECT_EQ(image->height, 2u);
        EXPECT_EQ(image->rgba, sample_rgba);
    }
}

// An icon has an image for each size: the largest one is taken, wherever
// it stands in the file.
TEST_F(Images, AnIconGivesItsLargestImage) {
    const std::pair<std::uint8_t, Bytes> small{16, png_of(solid(16, 1), 16, 16)},
        large{32, png_of(solid(32, 2), 32, 32)}, middle{24, png_of(solid(24, 3), 24, 24)};
    for (const auto& entries :
         {std::vector{large, small, middle}, std::vector{small, large, middle},
          std::vector{small, middle, large}}) {
        auto image = decode(ImageFormat::ico, ico_of(entries));
        ASSERT_TRUE(image.ok()) << image.error().message;
        EXPECT_EQ(image->width, 32u);
        EXPECT_EQ(image->height, 32u);
        ASSERT_FALSE(image->rgba.empty());
        EXPECT_EQ(image->rgba[0], 2) << "the 32-pixel entry's colour";
    }
}

// JPEG has no alpha: every pixel comes back opaque, colours close, in RGBA
// order.
TEST_F(Images, JpegComesBackOpaqueAndClose) {
    const Bytes jpeg = jpeg_fixture();
    ASSERT_FALSE(jpeg.empty()) << "the system's JPEG encoder failed";
    auto image = decode(ImageFormat::jpeg, jpeg);
    ASSERT_TRUE(image.ok()) << image.error().message;
    ASSERT_EQ(image->width, jpeg_side);
    ASSERT_EQ(image->height, jpeg_side);
    ASSERT_EQ(image->rgba.size(), std::size_t{jpeg_side} * jpeg_side * 4);
    for (std::size_t i = 0; i < image->rgba.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(image->rgba[i], 255) << "pixel " << i / 4;
        } else {
            ASSERT_NEAR(image->rgba[i], jpeg_colour[i % 4], 8) << "byte " << i;
        }
    }
}

// The decoder is asked for the size before any pixels, and the limits
// apply to it: the largest entry of an icon included.
TEST_F(Images, ImagesAboveTheLimitsAreRefused) {
    ImageLimits small;
    small.max_pixels = 16 * 16;
    small.max_side = 20;
    struct Case {
        const char* name;
        ImageFormat format;
        Bytes bytes;
        std::string refusal; // empty: decoded
    };
    const Case cases[] = {
        {"png at the limit", ImageFormat::png, png_of(solid(16, 1), 16, 16), ""},
        {"png above", ImageFormat::png, png_of(solid(17, 1), 17, 17),
         "the image is too large: 17 x 17 pixels (at most 256 pixels, 20 a side)"},
        {"png above a side", ImageFormat::png, png_of(Bytes(21 * 4, 9), 21, 1),
         "the image is too large: 21 x 1 pixels (at most 256 pixels, 20 a side)"},
        {"jpeg at the limit", ImageFormat::jpeg, jpeg_fixture(), ""},
        {"icon whose largest entry is above", ImageFormat::ico,
         ico_of({{16, png_of(solid(16, 1), 16, 16)}, {32, png_of(solid(32, 2), 32, 32)}}),
         "the image is too large: 32 x 32 pixels (at most 256 pixels, 20 a side)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.format, c.bytes, small);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message;
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.refusal);
        }
    }
}

TEST_F(Images, BrokenDataAndAFormatMismatchAreErrors) {
    const Bytes png = png_of(sample_rgba, 3, 2);
    struct Case {
        const char* name;
        ImageFormat format;
        Bytes bytes;
    };
    for (const Case& c :
         {Case{"cut short", ImageFormat::png, Bytes(png.begin(), png.begin() + 40)},
          Case{"png as jpeg", ImageFormat::jpeg, png}, Case{"png as ico", ImageFormat::ico, png},
          Case{"icon without images", ImageFormat::ico, ico_of({})},
          Case{"nothing", ImageFormat::png, Bytes{}}}) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.format, c.bytes);
        EXPECT_FALSE(r.ok());
    }
}

// -------------------------------------------------- monitors and pointer --

TEST(Monitors, AreTheSystemsInPhysicalPixels) {
    shell::win32::Win32Backend backend;
    auto all = backend.monitors();
    ASSERT_TRUE(all.ok()) << all.error().message;
    ASSERT_EQ(static_cast<int>(all->size()), ::GetSystemMetrics(SM_CMONITORS));
    auto primary = backend.primary_monitor();
    ASSERT_TRUE(primary.ok());
    ASSERT_TRUE(primary->has_value());
    const shell::Monitor& p = **primary;
    EXPECT_EQ(p.bounds.x, 0);
    EXPECT_EQ(p.bounds.y, 0);
    EXPECT_EQ(p.bounds.width, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(p.bounds.height, ::GetSystemMetrics(SM_CYSCREEN));
    // The tests run at 96 DPI.
    EXPECT_EQ(p.scale_factor, 1.0);
    ASSERT_TRUE(p.name.has_value());
    EXPECT_EQ(p.name->rfind("\\\\.\\DISPLAY", 0), 0u) << *p.name;
    for (const auto& m : *all) {
        EXPECT_GE(m.work_area.x, m.bounds.x);
        EXPECT_GE(m.work_area.y, m.bounds.y);
        EXPECT_LE(m.work_area.x + m.work_area.width, m.bounds.x + m.bounds.width);
        EXPECT_LE(m.work_area.y + m.work_area.height, m.bounds.y + m.bounds.height);
        EXPECT_GT(m.work_area.width, 0);
    }
}

TEST(Cursor, IsWhereTheSystemPutIt) {
    shell::win32::Win32Backend backend;
    for (POINT at : {POINT{123, 45}, POINT{7, 300}}) {
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        auto p = backend.cursor_position();
        ASSERT_TRUE(p.ok()) << p.error().message;
        EXPECT_EQ(p->first, at.x);
        EXPECT_EQ(p->second, at.y);
    }
}

// ------------------------------------------------------- frames, themes --

class FrameFacts : public testing::Test {
  protected:
    void SetUp() override {
        definition_ = launcher::build_definition(generated::assets());
        ASSERT_FALSE(definition_.windows.empty());
    }
    void TearDown() override {
        for (HWND h : frames_)
            ::DestroyWindow(h);
    }
    HWND frame(const shell::WindowDefinition& def) {
        auto made = shell::win32::create_frame(def, nullptr, {});
        EXPECT_TRUE(made.ok()) << made.error().message;
        if (!made)
            return nullptr;
        frames_.push_back(*made);
        return *made;
    }
    shell::WindowDefinition main() const { return definition_.windows.front(); }

    shell::AppDefinition definition_;
    std::vector<HWND> frames_;
};

TEST_F(FrameFacts, FollowTheDefinitionAndTheWindowsState) {
    struct Case {
        const char* name;
        void (*change)(shell::WindowDefinition&);
        bool closable, maximizable, minimizable;
    };
    const Case cases[] = {
        {"as defined", [](shell::WindowDefinition&) {}, true, true, true},
        {"not closable", [](shell::WindowDefinition& d) { d.closable = false; }, false, true, true},
        {"not maximizable", [](shell::WindowDefinition& d) { d.maximizable = false; }, true, false,
         true},
        {"not resizable", [](shell::WindowDefinition& d) { d.resizable = false; }, true, false,
         true},
        {"not minimizable", [](shell::WindowDefinition& d) { d.minimizable = false; }, true, true,
         false},
        // No title bar, so no boxes: what the definition allows still holds.
        {"undecorated", [](shell::WindowDefinition& d) { d.decorations = false; }, true, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto def = main();
        c.change(def);
        HWND hwnd = frame(def);
        ASSERT_NE(hwnd, nullptr);
        const auto facts = shell::win32::frame_facts(hwnd);
        EXPECT_EQ(facts.closable, c.closable);
        EXPECT_EQ(facts.maximizable, c.maximizable);
        EXPECT_EQ(facts.minimizable, c.minimizable);
        EXPECT_TRUE(facts.enabled);
        ::EnableWindow(hwnd, FALSE);
        EXPECT_FALSE(shell::win32::frame_facts(hwnd).enabled);
    }
}

// The user's choice for apps, HKCU\...\Themes\Personalize, unless the
// definition names a theme. The value is put back as it was.
TEST_F(FrameFacts, ThemeIsTheDefinitionsElseTheUsersChoiceForApps) {
    if (!under_wine())
        GTEST_SKIP() << changes_the_machine;
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const wchar_t* name = L"AppsUseLightTheme";
    DWORD saved = 0, size = sizeof saved;
    const bool had = ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &saved,
                                    &size) == ERROR_SUCCESS;
    auto set = [&](std::optional<DWORD> value) {
        if (value) {
            ASSERT_EQ(
                ::RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &*value, sizeof(DWORD)),
                ERROR_SUCCESS);
        } else {
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        }
    };
    struct Case {
        std::optional<DWORD> apps_use_light;
        std::optional<std::string> defined;
        std::string theme;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "light"},
        {0, std::nullopt, "dark"},
        {1, std::nullopt, "light"},
        {0, "light", "light"},
        {1, "dark", "dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "setting " << (c.apps_use_light ? int(*c.apps_use_light) : -1)
                     << ", defined " << c.defined.value_or("none"));
        set(c.apps_use_light);
        auto def = main();
        def.theme = c.defined;
        HWND hwnd = frame(def);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(shell::win32::frame_facts(hwnd).theme, c.theme);
    }
    set(had ? std::optional<DWORD>(saved) : std::nullopt);
}

} // namespace
} // namespace wf::windows_test
