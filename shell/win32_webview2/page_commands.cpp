// What the page commands ask of Win32 and WebView2: the application's
// folder, monitors, the pointer, the theme, web-view geometry, developer
// tools, and images through the Windows Imaging Component.
#include <objbase.h>
#include <wincodec.h>

#include <string>

#include "shell/win32_webview2/backend.hpp"
#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/text.hpp"
#include "shell/win32_webview2/wic_ids.hpp"
#include "shell/win32_webview2/window.hpp"

namespace wf::shell::win32 {
namespace {

using namespace wic;

std::string hresult_text(HRESULT hr) {
    return system_message(static_cast<DWORD>(hr));
}

Error no_window(std::string_view label) {
    return Error{"window not found: " + std::string(label)};
}

PixelRect rect_of(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::optional<Monitor> to_monitor(HMONITOR handle) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (handle == nullptr || !::GetMonitorInfoW(handle, &info))
        return std::nullopt;
    Monitor out;
    // The display device's name, "\\.\DISPLAY1": what the system's display
    // settings and its other interfaces know the monitor by.
    if (info.szDevice[0] != L'\0')
        out.name = narrow(info.szDevice);
    // Physical pixels: the process is aware of each monitor's DPI.
    out.bounds = rect_of(info.rcMonitor);
    out.work_area = rect_of(info.rcWork);
    out.scale_factor = monitor_dpi(handle) / double(USER_DEFAULT_SCREEN_DPI);
    return out;
}

BOOL CALLBACK collect_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
    if (auto m = to_monitor(handle))
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(std::move(*m));
    return TRUE;
}

// COM for the calling thread, if it has none yet; the main thread is the web
// view's single-threaded apartment already, and WIC works in any.
struct ComScope {
    bool entered = false;
    ComScope() {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        entered = hr == S_OK || hr == S_FALSE;
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (entered)
            ::CoUninitialize();
    }
};

Result<RgbaImage> decode_with_wic(ImageFormat format, std::span<const std::uint8_t> bytes,
                                  const ImageLimits& limits) {
    const GUID& container = format == ImageFormat::png    ? container_png
                            : format == ImageFormat::jpeg ? container_jpeg
                                                          : container_ico;
    const Error undecodable{"the image could not be decoded"};
    if (bytes.empty() || bytes.size() > MAXDWORD)
        return undecodable;
    webview2::ComPtr<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(clsid_imaging_factory, nullptr, CLSCTX_INPROC_SERVER,
                                    iid_imaging_factory, reinterpret_cast<void**>(factory.put()));
    if (FAILED(hr))
        return Error{"the system's image decoder is not available: " + hresult_text(hr)};
    webview2::ComPtr<IWICStream> stream;
    hr = factory->CreateStream(stream.put());
    if (SUCCEEDED(hr))
        // The stream only reads: WIC's memory stream takes a non-const
        // pointer for streams that are written too.
        hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()));
    if (FAILED(hr))
        return Error{"cannot read the image: " + hresult_text(hr)};
    // The decoder of the format the bytes were sniffed as, and no other: a
    // file that is not what it starts like is refused, not guessed at.
    webview2::ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoder(container, nullptr, decoder.put());
    if (FAILED(hr))
        return Error{"no decoder for this image format is installed: " + hresult_text(hr)};
    if (FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return undecodable;
    UINT frames = 0;
    if (FAILED(decoder->GetFrameCount(&frames)) || frames == 0)
        return undecodable;
    // An icon holds one image a size: take the largest, the one that scales
    // down best. Other formats give their first frame.
    webview2::ComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    for (UINT i = 0; i < (format == ImageFormat::ico ? frames : 1u); ++i) {
        webview2::ComPtr<IWICBitmapFrameDecode> candidate;
        UINT w = 0, h = 0;
        if (FAILED(decoder->GetFrame(i, candidate.put())) || FAILED(candidate->GetSize(&w, &h)))
            return undecodable;
        if (!frame || std::uint64_t{w} * h > std::uint64_t{width} * height) {
            frame = std::move(candidate);
            width = w;
            height = h;
        }
    }
    // The size is all that has been read so far: a few bytes can claim
    // gigabytes of pixels.
    if (width == 0 || height == 0)
        return Error{"the image has no pixels"};
    if (auto size = check_image_size(width, height, limits); !size)
        return size.error();
    webview2::ComPtr<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(converter.put());
    if (SUCCEEDED(hr))
        // Straight alpha, as the pixels are handed on.
        hr = converter->Initialize(frame.get(), pixel_format_bgra, WICBitmapDitherTypeNone, nullptr,
                                   0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr))
        return Error{"the image's pixel format is not supported: " + hresult_text(hr)};
    RgbaImage image{width, height, {}};
    image.rgba.resize(std::size_t{width} * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                     image.rgba.data())))
        return undecodable;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        std::swap(image.rgba[i], image.rgba[i + 2]); // BGRA -> RGBA
    return image;
}

} // namespace

Result<std::filesystem::path> Win32Backend::resource_dir() const {
    // Both installers put the application's files beside its executable.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return Error{"cannot find the executable's folder: " +
                         system_message(::GetLastError())};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768)
            return Error{"cannot find the executable's folder: its path is too long"};
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

Result<std::optional<std::string>> Win32Backend::bundle_type() const {
    // The installers leave nothing that tells them apart from inside: both
    // can install into the same per-user folder, and a copied build looks
    // like either. Say so rather than guess.
    return std::optional<std::string>();
}

Result<std::vector<Monitor>> Win32Backend::monitors() const {
    std::vector<Monitor> out;
    if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out)))
        return Error{"cannot list the monitors: " + system_message(::GetLastError())};
    return out;
}

Result<std::optional<Monitor>> Win32Backend::primary_monitor() const {
    // The primary monitor's top-left corner is always at (0, 0).
    return to_monitor(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Result<std::optional<Monitor>> Win32Backend::window_monitor(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return no_window(label);
    return to_monitor(::MonitorFromWindow(it->second, MONITOR_DEFAULTTONULL));
}

Result<std::pair<double, double>> Win32Backend::cursor_position() const {
    POINT p{};
    if (!::GetCursorPos(&p))
        return Error{"cannot read the cursor position: " + system_message(::GetLastError())};
    return std::pair<double, double>{p.x, p.y};
}

Result<std::string> Win32Backend::window_theme(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return no_window(label);
    return frame_facts(it->second).theme;
}

Result<PixelRect> Win32Backend::webview_bounds(std::string_view label) const {
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return Error{"web view not found: " + std::string(label)};
    return it->second->bounds();
}

Status Win32Backend::toggle_devtools(std::string_view label) {
    // WebView2 can open its developer tools but not close them: the user
    // closes their window. A toggle while they are open brings them forward.
    auto it = webviews_.find(label);
    if (it == webviews_.end())
        return Error{"web view not found: " + std::string(label)};
    return it->second->open_devtools();
}

Result<RgbaImage> Win32Backend::decode_image(ImageFormat format,
                                             std::span<const std::uint8_t> bytes,
                                             const ImageLimits& limits) const {
    const ComScope com;
    return decode_with_wic(format, bytes, limits);
}

} // namespace wf::shell::win32
