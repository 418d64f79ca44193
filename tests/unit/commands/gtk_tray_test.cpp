// Tray icons on Linux, against a private D-Bus daemon that this test starts
// and a minimal StatusNotifierWatcher on it (on a thread of its own, as a
// panel would be another process): what the icon registers, the properties
// and menu a panel reads, and the clicks a panel sends back. No display and
// no web view are needed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk_webkit/tray.hpp"

namespace {

using namespace wf::shell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the default main context until `done`, for at most `limit`.
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    // Both a turn count and the clock bound the wait. An idle turn sleeps at least 2 ms, so 100000
    // idle turns would take 200 s and the default 10 s deadline ends such a wait first.
    for (int turn = 0; turn < 100000 && Clock::now() < deadline; ++turn) {
        if (done()) {
            return true;
        }
        // The iteration does not block, because a blocking one could sleep past the deadline when
        // no source is ready. The short sleep keeps an idle wait from using a whole core.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Asked once more, so that a condition met during the last turn still counts. `done` can
    // therefore run many times and has to bear being repeated.
    return done();
}

// A dbus-daemon of our own, ended by its PID.
class PrivateBus {
  public:
    // Returns once the daemon's socket exists or 10 s have passed. The process ID in the directory
    // name keeps test processes that run side by side apart. If the daemon cannot be started,
    // address_ stays empty and pid_ stays 0.
    PrivateBus() {
        dir_ = fs::temp_directory_path() / ("wf-tray-bus-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        const fs::path socket = dir_ / "bus";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the daemon is started and reads the file.
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
        // With --nofork the daemon stays the process that was spawned, so pid_ is the one to
        // signal and wait for. The second entry points into `config`, which must live until the
        // spawn call returns.
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config.c_str()),
                         const_cast<gchar*>("--nofork"), nullptr};
        GError* error = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would put a process in between and the daemon
        // would not be our child, so the destructor's waitpid could not wait for it.
        if (!g_spawn_async(
                nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                nullptr, &pid_, &error)) {
            ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
            g_clear_error(&error);
            return;
        }
        address_ = "unix:path=" + socket.string();
        std::error_code ec;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::exists(socket, ec) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus() {
        // A pid_ of 0 means nothing was started, and kill(0, ...) would signal this test's whole
        // process group.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the daemon to exit before its directory is removed, and leaves no zombie
            // behind.
            waitpid(pid_, nullptr, 0);
        }
        // The error_code overload does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& address() const { return address_; }

  private:
    fs::path dir_;
    GPid pid_ = 0;
    std::string address_;
};

// Opens a connection of its own rather than GLib's shared one, so the caller can close it without
// touching another user of the bus. The MESSAGE_BUS_CONNECTION flag makes GLib say Hello to the
// daemon, which gives the connection its unique name. The caller owns the result; on failure it is
// null and the test is already marked as failed.
GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (c == nullptr) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
    }
    return c;
}

constexpr const char* watcher_xml = R"XML(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 </interface>
</node>)XML";

// The panel's side: owns the watcher name on its own thread and main context
// and records what registers.
class Watcher {
  public:
    // `host` is what the watcher answers when asked whether a panel has joined. The thread starts
    // in the body, when all members are initialised, because serve() uses some that are declared
    // after thread_.
    Watcher(std::string address, bool host) : address_(std::move(address)), host_(host) {
        thread_ = std::thread([this] { serve(); });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!ready_ && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Watcher() {
        // Quitting makes serve() leave its loop and close its connection, and the join waits for
        // that. After the destructor the daemon no longer counts this watcher as the owner of the
        // name, so another one can take it.
        if (loop_ != nullptr) {
            g_main_loop_quit(loop_);
        }
        thread_.join();
    }
    std::vector<std::string> registered() const {
        // Returns a copy made under the lock, since the watcher's thread may append at the same
        // time.
        std::lock_guard lock(mutex_);
        return registered_;
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        // Must come before the connection is used: GDBus delivers calls on a registered object to
        // the context that was the thread's default at registration. Without it they would go to
        // the global default context, which the test's own thread serves.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* c = connect(address_);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<Watcher*>(data);
                const gchar* service = nullptr;
                // `&s` borrows the text from `parameters` without copying it. push_back then makes
                // the std::string that outlives the call.
                g_variant_get(parameters, "(&s)", &service);
                {
                    std::lock_guard lock(self->mutex_);
                    self->registered_.push_back(service);
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
               gpointer data) -> GVariant* {
                // The property name is not looked at, because the interface above declares just
                // one property.
                return g_variant_new_boolean(static_cast<Watcher*>(data)->host_);
            },
            nullptr,
            {}};
        // The object is exported before the name is requested, so whoever sees the name appear can
        // call the object at once.
        g_dbus_connection_register_object(c, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        // Set last, after loop_ is assigned and the name request has been answered, because the
        // constructor waits for this flag before it lets the test go on.
        ready_ = true;
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    bool host_;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    // Written on the watcher's thread before ready_ is set. That atomic store is what makes the
    // pointer visible to the destructor on the test's thread.
    GMainLoop* loop_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
};

// A call from the panel's side, answered by the icon on this thread's loop.
GVariant* call(GDBusConnection* c, const std::string& name, const char* path, const char* interface,
               const char* method, GVariant* parameters) {
    // The call is asynchronous because a synchronous one would block this thread, and with it the
    // default context that has to answer. `pending` lives on the stack: the call gives up after
    // 5000 ms, which is less than the 10 s of spin_until, so the callback is due before this
    // function returns.
    struct Pending {
        GVariant* reply = nullptr;
        bool done = false;
        std::string error;
    } pending;
    g_dbus_connection_call(
        c, name.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error != nullptr) {
                p->error = error->message;
                g_clear_error(&error);
            }
            p->done = true;
        },
        &pending);
    EXPECT_TRUE(spin_until([&] { return pending.done; })) << method;
    EXPECT_EQ(pending.error, "") << method;
    // The caller owns the reply and must unref it. It is null when the call failed, which the
    // checks above have already recorded.
    return pending.reply;
}

GVariant* property(GDBusConnection* c, const std::string& name, const char* interface,
                   const char* path, const char* prop) {
    GVariant* reply = call(c, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, prop));
    if (reply == nullptr) {
        return nullptr;
    }
    // Get wraps its answer in a variant. Unpacking `v` yields a reference of its own, so the value
    // stays valid after the reply is released.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string string_property(GDBusConnection* c, const std::string& name, const char* prop) {
    GVariant* v = property(c, name, "org.kde.StatusNotifierItem", "/StatusNotifierItem", prop);
    if (v == nullptr) {
        return "(none)";
    }
    std::string out;
    // Strings and object paths are returned bare, as printing would put quotes around them. Other
    // types are printed without type annotations, so a boolean reads "true" and an empty array
    // "[]".
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
        out = g_variant_get_string(v, nullptr);
    } else {
        gchar* printed = g_variant_print(v, FALSE);
        out = printed;
        g_free(printed);
    }
    g_variant_unref(v);
    return out;
}

// Filled by the callbacks of make_trays, which hold a reference to it. It therefore has to outlive
// the trays, and the tests declare it first.
struct Reports {
    std::vector<std::uint64_t> items;
    std::vector<menu::Predefined> predefined;
    std::vector<std::pair<std::uint64_t, menu::TrayEvent>> events;
};

gtk::StatusNotifierTrays make_trays(Reports& r, const std::string& address) {
    return gtk::StatusNotifierTrays(
        {[&r](std::uint64_t t) { r.items.push_back(t); },
         [&r](menu::Predefined p) { r.predefined.push_back(p); },
         [&r](std::uint64_t tray, const menu::TrayEvent& e) { r.events.emplace_back(tray, e); }},
        address);
}

// Builds a new plan at each call, so a test can change its copy. The tokens 10 to 14 differ from
// the ids a panel uses, which shows whether a click is translated back to the token.
menu::TrayPlan sample_plan() {
    menu::TrayPlan plan;
    plan.id = "drafts";
    plan.title = "Wrenfold";
    plan.tooltip = "3 drafts open";
    // 2 x 1: opaque red, half-transparent blue.
    plan.icon = std::make_shared<RgbaImage>(RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}});
    menu::MenuNode root;
    root.kind = menu::ItemKind::menu;
    root.token = 10;
    menu::MenuNode show;
    show.token = 11;
    // The underscore is there to be escaped: in a dbusmenu label a single one marks the access
    // key, so the panel must receive "Show__window".
    show.text = "Show_window";
    show.accelerator = menu::parse_accelerator("Ctrl+S").value();
    menu::MenuNode separator;
    separator.token = 12;
    separator.kind = menu::ItemKind::predefined;
    separator.predefined = menu::Predefined::separator;
    menu::MenuNode wrap;
    wrap.token = 13;
    wrap.kind = menu::ItemKind::check;
    wrap.text = "Wrap";
    wrap.checked = true;
    menu::MenuNode quit;
    quit.token = 14;
    quit.kind = menu::ItemKind::predefined;
    quit.predefined = menu::Predefined::quit;
    quit.text = "Quit";
    root.children = {show, separator, wrap, quit};
    plan.menu = root;
    return plan;
}

TEST(StatusNotifierTray, WithoutATrayHostTheAnswerSaysSo) {
    PrivateBus bus;
    // The address is empty when the daemon did not start, and nothing after this would mean
    // anything.
    ASSERT_FALSE(bus.address().empty());
    Reports reports;
    auto trays = make_trays(reports, bus.address());
    auto none = trays.add(1, sample_plan());
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().message.find("no tray host is running"), std::string::npos)
        << none.error().message;
    EXPECT_NE(none.error().message.find("org.kde.StatusNotifierWatcher"), std::string::npos);

    // A watcher that no panel has joined shows nothing either.
    Watcher lonely(bus.address(), false);
    auto hostless = trays.add(1, sample_plan());
    ASSERT_FALSE(hostless.ok());
    EXPECT_NE(hostless.error().message.find("no panel"), std::string::npos)
        << hostless.error().message;
    // The refusal must come before registration, so the watcher has heard of no item.
    EXPECT_TRUE(lonely.registered().empty());
}

// Without a session bus, GLib would launch one of its own (dbus-launch),
// where no panel listens: the answer says there is none instead.
TEST(StatusNotifierTray, WithoutASessionBusNothingIsLaunched) {
    const fs::path runtime =
        fs::temp_directory_path() / ("wf-tray-run-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    // With the variable unset and an empty runtime directory, GLib finds neither an address nor a
    // "bus" socket. Both settings last for the rest of the process; the other tests pass their bus
    // address explicitly and do not depend on them.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    Reports reports;
    gtk::StatusNotifierTrays trays(
        {[&](std::uint64_t t) { reports.items.push_back(t); }, nullptr, nullptr});
    auto added = trays.add(1, sample_plan());
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, "no tray host can be reached: there is no session bus");
    fs::remove_all(runtime);
}

TEST(StatusNotifierTray, APanelSeesTheIconItsMenuAndCanClickThem) {
    // Declared first and so destroyed last: the watcher and the trays go while the daemon is still
    // running.
    PrivateBus bus;
    Watcher watcher(bus.address(), true);
    Reports reports;
    auto trays = make_trays(reports, bus.address());
    auto added = trays.add(7, sample_plan());
    ASSERT_TRUE(added.ok()) << added.error().message;
    const std::string name = trays.bus_name(7);
    // The watcher records the item on its own thread, so its list is waited for rather than read
    // at once.
    ASSERT_TRUE(spin_until([&] { return !watcher.registered().empty(); }));
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{name});

    GDBusConnection* panel = connect(bus.address());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(string_property(panel, name, "Id"), "drafts");
    EXPECT_EQ(string_property(panel, name, "Title"), "Wrenfold");
    EXPECT_EQ(string_property(panel, name, "Status"), "Active");
    EXPECT_EQ(string_property(panel, name, "Category"), "ApplicationStatus");
    EXPECT_EQ(string_property(panel, name, "Menu"), "/StatusNotifierItem/Menu");
    EXPECT_EQ(string_property(panel, name, "ItemIsMenu"), "true");
    EXPECT_EQ(string_property(panel, name, "ToolTip"), "('', [], '3 drafts open', '')");
    // ARGB in network byte order.
    EXPECT_EQ(string_property(panel, name, "IconPixmap"),
              "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]");

    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty list of names asks for
    // all properties.
    GVariant* layout =
        call(panel, name, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    gchar* text = g_variant_print(layout, FALSE);
    const std::string printed = text;
    g_free(text);
    g_variant_unref(layout);
    // Looks for fragments of the printed layout, so the order in which the properties come does
    // not matter.
    for (const char* expected :
         {"'label': <'Show__window'>", "'shortcut': <[['Control', 's']]>", "'type': <'separator'>",
          "'toggle-type': <'checkmark'>", "'toggle-state': <1>", "'label': <'Quit'>",
          "'children-display': <'submenu'>"}) {
        EXPECT_NE(printed.find(expected), std::string::npos) << expected << " in " << printed;
    }

    // dbusmenu ids follow the menu's order: 1 Show, 2 separator, 3 Wrap, 4 Quit.
    auto event = [&](int id) {
        GVariant* r =
            call(panel, name, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (r != nullptr) {
            g_variant_unref(r);
        }
    };
    event(1);
    event(3);
    event(4);
    // Ids 1 and 3 come back as tokens 11 and 13. Id 4 is a predefined item and is reported through
    // the other callback, so its token 14 must not appear here.
    EXPECT_EQ(reports.items, (std::vector<std::uint64_t>{11, 13}));
    EXPECT_EQ(reports.predefined, std::vector<menu::Predefined>{menu::Predefined::quit});

    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
        GVariant* r = call(panel, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                           g_variant_new("(ii)", 30, 40));
        if (r != nullptr) {
            g_variant_unref(r);
        }
    }
    // Exactly three also shows that the menu clicks above raised no tray event. It is an ASSERT
    // because the lines below index the list.
    ASSERT_EQ(reports.events.size(), 3u);
    EXPECT_EQ(reports.events[0].first, 7u);
    EXPECT_EQ(reports.events[0].second.button, menu::TrayEvent::Button::left);
    EXPECT_EQ(reports.events[1].second.button, menu::TrayEvent::Button::middle);
    EXPECT_EQ(reports.events[2].second.button, menu::TrayEvent::Button::right);
    EXPECT_EQ(reports.events[2].second.x, 30);
    EXPECT_EQ(reports.events[2].second.y, 40);

    // Changes are announced, then read back.
    // Subscribed by the item's unique name, so that no name-owner lookup of the bus library
    // can drop an early signal; the round trip after it puts the match rule in the daemon
    // before the change is made.
    auto bus_call = [&](const char* method, GVariant* parameters) {
        return call(panel, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    method, parameters);
    };
    std::string owner;
    if (GVariant* r = bus_call("GetNameOwner", g_variant_new("(s)", name.c_str())); r != nullptr) {
        const gchar* unique = nullptr;
        g_variant_get(r, "(&s)", &unique);
        owner = unique;
        g_variant_unref(r);
    }
    ASSERT_FALSE(owner.empty());
    std::vector<std::string> statuses;
    const guint subscription = g_dbus_connection_signal_subscribe(
        panel, owner.c_str(), "org.kde.StatusNotifierItem", "NewStatus", "/StatusNotifierItem",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const gchar* status = nullptr;
            g_variant_get(parameters, "(&s)", &status);
            static_cast<std::vector<std::string>*>(data)->push_back(status);
        },
        &statuses, nullptr);
    // The daemon handles one connection's messages in order, so a reply to GetId means the match
    // rule sent before it is in place.
    if (GVariant* r = bus_call("GetId", nullptr); r != nullptr) {
        g_variant_unref(r);
    }
    auto hidden = sample_plan();
    hidden.visible = false;
    // Without a menu the item has to point panels at "/NO_DBUSMENU" and stop claiming to be a
    // menu, which is checked below.
    hidden.menu.reset();
    ASSERT_TRUE(trays.update(7, hidden).ok());
    EXPECT_TRUE(spin_until([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<std::string>{"Passive"});
    EXPECT_EQ(string_property(panel, name, "Status"), "Passive");
    EXPECT_EQ(string_property(panel, name, "Menu"), "/NO_DBUSMENU");
    EXPECT_EQ(string_property(panel, name, "ItemIsMenu"), "false");
    // The subscription holds a pointer to the local `statuses`, so it ends before that goes out of
    // scope.
    g_dbus_connection_signal_unsubscribe(panel, subscription);

    // Removed: its bus name goes, which is what tells the watcher.
    trays.remove(7);
    auto owned = [&] {
        GVariant* r = bus_call("NameHasOwner", g_variant_new("(s)", name.c_str()));
        // Starts as TRUE so that a failed call is not mistaken for a name that has gone.
        gboolean has = TRUE;
        if (r != nullptr) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has != FALSE;
    };
    EXPECT_TRUE(spin_until([&] { return !owned(); }));
    g_dbus_connection_close_sync(panel, nullptr, nullptr);
    g_object_unref(panel);
}

TEST(StatusNotifierTray, APanelThatStartsLaterIsToldOfTheIcons) {
    PrivateBus bus;
    Reports reports;
    auto trays = make_trays(reports, bus.address());
    std::string name;
    {
        Watcher first(bus.address(), true);
        ASSERT_TRUE(trays.add(3, sample_plan()).ok());
        name = trays.bus_name(3);
        // Registration with the first watcher must be seen before the block ends, since its end
        // stops that watcher and frees the name for the second.
        ASSERT_TRUE(spin_until([&] { return !first.registered().empty(); }));
    }
    Watcher second(bus.address(), true);
    // No add is made for the second watcher. The trays have to notice it while this wait serves
    // the loop, and register again under the same bus name.
    EXPECT_TRUE(spin_until([&] { return !second.registered().empty(); }));
    EXPECT_EQ(second.registered(), std::vector<std::string>{name});
}

} // namespace
