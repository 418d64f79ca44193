// The fake engine itself, where the host asks for what it does not model:
// an interface that the runtime it plays offers, or a method of an interface
// it hands out. Either is a FAULT line, which fails the test that made the
// call, instead of a quiet refusal that sends the host down the path of an
// older runtime, or an E_NOTIMPL it might take for the engine's answer.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"
#include "tests/windows/launcher_stage.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;

using EnvironmentDone = wv::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>;

// The fake loader in this process, logging to `log`, with `scenario` as its
// set-up: the environment it creates, or an empty pointer.
wv::ComPtr<ICoreWebView2Environment> fake_environment(const TempDir& dir, const CallLog& log,
                                                      const std::string& scenario) {
    std::ofstream(dir / "scenario.txt", std::ios::binary | std::ios::trunc) << scenario;
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", log.path().c_str());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", (dir / "scenario.txt").c_str());
    HMODULE fake = ::LoadLibraryW(windows_path(WF_FAKE_WEBVIEW2_DLL).c_str());
    if (fake == nullptr)
        return {};
    using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    using Create =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(
        ::GetProcAddress(fake, "GetAvailableCoreWebView2BrowserVersionString")));
    auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
        ::GetProcAddress(fake, "CreateCoreWebView2EnvironmentWithOptions")));
    if (version == nullptr || create == nullptr)
        return {};
    wv::CoString v;
    // The loader reads its scenario here, as the engine layer calls it first.
    if (FAILED(version(nullptr, v.put())))
        return {};
    wv::ComPtr<ICoreWebView2Environment> made;
    auto done = EnvironmentDone::make([&](HRESULT hr, ICoreWebView2Environment* e) {
        if (SUCCEEDED(hr) && e != nullptr) {
            e->AddRef();
            made = wv::ComPtr<ICoreWebView2Environment>::adopt(e);
        }
        return S_OK;
    });
    if (FAILED(create(nullptr, (dir / "data").c_str(), nullptr, done.get())))
        return {};
    // The completion is posted to this thread's message loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 10'000 && !made && std::chrono::steady_clock::now() < end; ++i) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(1);
    }
    return made;
}

class Unmodelled : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", nullptr);
        ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", nullptr);
        ::CoUninitialize();
    }
    TempDir dir_;
};

struct QueryCase {
    const char* name;
    const char* scenario;
    const IID* iid;
    const char* fault; // the line logged, or "" for none
};

TEST_F(Unmodelled, InterfacesTheRuntimeOffersAreFaultsAndOthersAreRefusedAsTheEngineDoes) {
    const QueryCase cases[] = {
        // A later environment interface of the SDK, which the fake does not
        // give: the host would take it for an older runtime.
        {"current runtime", "", &IID_ICoreWebView2Environment14,
         "FAULT unmodelled interface ICoreWebView2Environment14"},
        // The runtime it plays lacks it indeed.
        {"older runtime", "mode old\n", &IID_ICoreWebView2Environment14, ""},
        // No environment is a controller, on the real engine either.
        {"another object's interface", "", &IID_ICoreWebView2Controller, ""},
        // COM's own questions, which no WebView2 object answers.
        {"not WebView2's", "", &IID_IMarshal, ""},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CallLog log(dir_ / (std::string(c.name) + ".log"));
        auto environment = fake_environment(dir_, log, c.scenario);
        ASSERT_TRUE(environment);
        void* out = &out;
        EXPECT_EQ(environment->QueryInterface(*c.iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        if (*c.fault != '\0')
            EXPECT_EQ(log.starting_with("FAULT"), std::vector<std::string>{c.fault});
        else
            EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
    }
}

TEST_F(Unmodelled, AMethodTheFakeLeavesOutIsAFaultNamedAsTheHeaderNamesIt) {
    const CallLog log(dir_ / "calls.log");
    auto environment = fake_environment(dir_, log, "");
    ASSERT_TRUE(environment);
    EventRegistrationToken token{};
    EXPECT_EQ(environment->add_NewBrowserVersionAvailable(nullptr, &token), E_NOTIMPL);
    // A slot of an interface the object derives from: named by the
    // interface that declares it.
    auto second = environment.as<ICoreWebView2Environment2>(IID_ICoreWebView2Environment2);
    ASSERT_TRUE(second);
    wv::ComPtr<ICoreWebView2WebResourceRequest> request;
    EXPECT_EQ(second->CreateWebResourceRequest(L"http://wrenfold.localhost/", L"GET", nullptr, L"",
                                               request.put()),
              E_NOTIMPL);
    EXPECT_EQ(
        log.starting_with("FAULT"),
        (std::vector<std::string>{
            "FAULT unmodelled method ICoreWebView2Environment::add_NewBrowserVersionAvailable",
            "FAULT unmodelled method ICoreWebView2Environment2::CreateWebResourceRequest"}));
}

// Every test that runs the launcher on the fake does so on a LauncherStage,
// which fails the test on any FAULT line, whatever the test itself checks.
TEST_F(Unmodelled, FailTheTestOfTheLauncherThatCalledThem) {
    EXPECT_NONFATAL_FAILURE(
        {
            LauncherStage stage;
            auto environment = fake_environment(dir_, stage.log(), "");
            EXPECT_TRUE(environment);
            void* out = nullptr;
            if (environment)
                (void)environment->QueryInterface(IID_ICoreWebView2Environment14, &out);
        },
        "FAULT unmodelled interface ICoreWebView2Environment14");
}

} // namespace
} // namespace wf::windows_test
