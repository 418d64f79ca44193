// What a document makes through the bridge is its own, however late the
// engine tells the host that the document committed. The host reads the
// bridge's channel at a higher priority than the engine's own messages, so a
// new document's first requests can run before the host hears of its commit.
// Here that order is forced: once the engine has the page's response, the
// main loop serves only sources as urgent as the channel's, so the page
// builds its menu bar and its listener while the commit waits; then the loop
// serves everything. ctest runs this on a virtual display of its own
// (scripts/virtual-display).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtk_loop.hpp"
#include "shell/commands/state.hpp"
#include "shell/core/app_core.hpp"
#include "shell/gtk_webkit/backend.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell;
using test::brotli;
using test::spin_until;
namespace fs = std::filesystem;

// At document start: a listener, and a bar (File > Save) as the window's
// menu: four resources, one listener, per document.
constexpr std::string_view page = R"HTML(<!doctype html>
<title>waiting</title>
<script>
const bridge = window.__wrenfold_bridge__;
const call = (key, args) => bridge.invoke(key, args);
(async () => {
  try {
    await bridge.listen('wrenfold://menu', (e) => { document.title = 'menu ' + e.payload.id; });
    const bar = await call('menu:new', { kind: 'Menu', id: 'bar' });
    const file = await call('menu:new', { kind: 'Submenu', text: 'File' });
    const save = await call('menu:new', { kind: 'MenuItem', id: 'save', text: 'Save' });
    const spare = await call('menu:new', { kind: 'MenuItem', id: 'spare', text: 'Spare' });
    await call('menu:append', { rid: file.rid, items: [save.rid, spare.rid] });
    await call('menu:append', { rid: bar.rid, items: [file.rid] });
    await call('menu:set_as_window_menu', { rid: bar.rid });
    document.title = 'ready';
  } catch (e) {
    document.title = 'error ' + e.message;
  }
})();
</script>)HTML";

constexpr std::size_t resources_per_document = 4;

// The application's core as the backend's host, with the bridge requests it
// has answered counted by key.
struct CountingHost final : Host {
    std::shared_ptr<AppCore> core;
    std::map<std::string, int> answered;

    void window_closed(std::string_view label) override { core->window_closed(label); }
    void page_committed(std::string_view label) override { core->page_committed(label); }
    void page_ended(std::string_view label) override { core->page_ended(label); }
    void bridge_request(BridgeRequest request, Responder respond) override {
        std::string key = request.key;
        core->bridge_request(std::move(request),
                             [this, key, respond](wf::Result<nlohmann::json> result) {
                                 if (result.ok()) {
                                     ++answered[key];
                                 }
                                 respond(std::move(result));
                             });
    }
    void file_drop(std::string_view label, FileDrop drop) override {
        core->file_drop(label, std::move(drop));
    }
    HttpResponse asset_request(std::string_view url) override { return core->asset_request(url); }
    std::string bridge_script() const override { return core->bridge_script(); }
    std::vector<std::string> bridge_globals() const override { return core->bridge_globals(); }
    std::vector<std::string> page_scripts() const override { return core->page_scripts(); }
};

// What the test saw of the web view's loads, in the order the host saw it.
struct Loads {
    bool response_decided = false; // the engine has the main resource's response
    int commits = 0;
    int finished = 0;
};

struct Live {
    CountingHost host;
    gtk::GtkBackend* backend = nullptr;
    std::vector<std::uint8_t> page_bytes;
    std::vector<AssetEntry> entries;
    std::unique_ptr<AssetTable> table;
    fs::path data_dir;
    Loads loads;
};

Live* live() {
    static Live* instance = []() -> Live* {
        if (!gtk_init_check(nullptr, nullptr)) {
            return nullptr;
        }
        auto* l = new Live; // leaked on purpose, like GTK itself
        l->page_bytes = brotli(page);
        l->entries = {{"/index.html", l->page_bytes}};
        l->table = std::make_unique<AssetTable>(l->entries);
        l->host.core = std::make_shared<AppCore>();
        auto& core = *l->host.core;
        auto& def = core.definition;
        def.identity.identifier = "com.wrenfold.test";
        def.package.name = "Wrenfold";
        def.acl = wf::launcher::build_permissions().value();
        def.assets = l->table.get();
        WindowDefinition window;
        window.label = "main";
        window.title = "Documents";
        window.width = 800;
        window.height = 600;
        def.windows.push_back(window);
        auto backend = std::make_unique<gtk::GtkBackend>();
        l->backend = backend.get();
        core.backend = std::move(backend);
        if (!l->backend->init(l->host)) {
            return nullptr;
        }
        l->data_dir = fs::temp_directory_path() / ("wf-gtk-documents-" + std::to_string(getpid()));
        fs::create_directories(l->data_dir);
        WindowPlan params;
        params.definition = &def.windows.front();
        params.initial_url = std::string(l->backend->app_origin()) + "/index.html";
        params.bridge_script = core.bridge_script();
        params.bridge_globals = core.bridge_globals();
        params.page_scripts = core.page_scripts();
        params.data_dir = l->data_dir;
        if (!l->backend->create_window(params)) {
            return nullptr;
        }
        core.windows.push_back({"main", {"main"}});
        WebKitWebView* view = l->backend->webview("main");
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                        WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                             if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                                 static_cast<Loads*>(data)->response_decided = true;
                             }
                             return FALSE; // the backend's and the engine's rules decide
                         }),
                         &l->loads);
        // After the backend's own handler: connected later.
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* loads = static_cast<Loads*>(data);
                             if (event == WEBKIT_LOAD_COMMITTED) {
                                 ++loads->commits;
                             } else if (event == WEBKIT_LOAD_FINISHED) {
                                 ++loads->finished;
                             }
                         }),
                         &l->loads);
        return l;
    }();
    return instance;
}

std::string title() {
    const char* t = webkit_web_view_get_title(live()->backend->webview("main"));
    return t != nullptr ? t : "";
}

gtk::GtkMenus& menus() {
    return *static_cast<gtk::GtkMenus*>(live()->backend->menus());
}

struct Held {
    std::size_t resources = 0;
    std::size_t listeners = 0;
};

Held held() {
    auto state = cmd::command_state(*live()->host.core);
    std::lock_guard lock(state->mutex);
    return {state->resources.size(), state->events.size()};
}

// Serves only the sources as urgent as the channel's (and the display's)
// until `done` holds: an idle source of that priority, always ready, keeps
// every less urgent one waiting, the engine's messages among them. At most
// `limit` and 200000 turns.
template <class Pred>
bool serve_only_the_channel_until(Pred done, std::chrono::seconds limit) {
    const guint busy = g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
        nullptr);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    for (int turn = 0; turn < 200000 && std::chrono::steady_clock::now() < deadline; ++turn) {
        if (done()) {
            ok = true;
            break;
        }
        g_main_context_iteration(nullptr, FALSE);
    }
    g_source_remove(busy);
    return ok || done();
}

class GtkDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        if (live() == nullptr) {
            GTEST_SKIP() << "no display: run under scripts/virtual-display run SCREEN";
        }
    }
};

// The first document and a reload of it: each time the page's requests are
// all answered while the engine's report of the commit waits behind them.
// What the new document made stays; what the old one made is gone.
TEST_F(GtkDocuments, WhatADocumentMakesOutlivesItsOwnLateCommit) {
    Live& l = *live();
    for (int document = 1; document <= 2; ++document) {
        SCOPED_TRACE("document " + std::to_string(document));
        if (document > 1) {
            l.loads.response_decided = false;
            webkit_web_view_reload(l.backend->webview("main"));
        }
        const int commits = l.loads.commits;
        const int finished = l.loads.finished;
        const int set_before = l.host.answered["menu:set_as_window_menu"];
        ASSERT_TRUE(spin_until([&] { return l.loads.response_decided; }));
        ASSERT_TRUE(serve_only_the_channel_until(
            [&] { return l.host.answered["menu:set_as_window_menu"] > set_before; },
            std::chrono::seconds(30)))
            << "the page's requests did not all reach the host";
        // Otherwise this run shows nothing about a late commit.
        ASSERT_EQ(l.loads.commits, commits) << "the host heard of the commit before the requests";
        ASSERT_TRUE(spin_until([&] { return l.loads.finished > finished && title() == "ready"; }))
            << title();
        EXPECT_EQ(l.loads.commits, commits + 1);
        const Held now = held();
        EXPECT_EQ(now.resources, resources_per_document);
        EXPECT_EQ(now.listeners, 1u);
        EXPECT_TRUE(spin_until(
            [] {
                GtkWidget* bar = menus().menu_bar("main");
                return bar != nullptr && gtk_widget_get_mapped(bar);
            },
            std::chrono::seconds(20)));
    }
}

} // namespace
