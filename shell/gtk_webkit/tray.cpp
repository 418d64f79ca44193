/*
 * Puts tray icons on the D-Bus session bus as StatusNotifierItem objects, each with a dbusmenu
 * object beside it. add() connects, asks whether a host exists, exports both objects on a
 * connection made for that icon, claims a bus name and then tells the watcher. From there the host
 * pulls: property reads and menu calls are answered from the icon's current plan, while update()
 * swaps the plan and signals that it changed. Clicks come back through item_method and menu_method
 * into the owner's callbacks. The exported objects hold weak references, so a call that arrives
 * after remove() finds no icon instead of a dead one.
 */
#include "shell/gtk_webkit/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "shell/gtk_webkit/menu.hpp"

namespace wf::shell::gtk {
namespace {

// Serves both as the watcher's bus name and as its interface name in the calls below.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// What hosts are told when an icon has no menu: a path with nothing behind
// it, so they fall back to ContextMenu.
constexpr const char* no_menu_path = "/NO_DBUSMENU";
// Pixmaps bigger than this only cost bus traffic: panels draw 16-48 pixels.
constexpr int max_pixmap_side = 256;
// A host that hangs must not freeze the window for long.
constexpr int call_timeout_ms = 2000;

// The order of the two interfaces matters: add() takes interfaces[0] for the tray item and
// interfaces[1] for the menu. GDBus checks incoming calls against these signatures before the
// handlers run, which is why the handlers unpack their parameters without checking types. A
// signature changed here needs the matching format string changed in the handler too.
constexpr const char* introspection_xml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)XML";

// The result is shared by all icons and lives as long as the process, so callers must not unref
// it.
GDBusNodeInfo* introspection() {
    // Parsed once; constant text, so a failure is a programming error.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return info;
}

// Takes ownership of the error and frees it. Just the local copy of the pointer is cleared, so the
// caller's own pointer dangles afterwards and must not be read or passed to another GLib call.
std::string error_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// ARGB32 in network byte order, as the protocol wants, scaled down (nearest
// pixel) when large.
GVariant* pixmaps(const std::shared_ptr<const RgbaImage>& image) {
    // The builder starts with the full type, so an absent image still yields a valid, empty
    // "a(iiay)". The properties for overlay, attention and tooltip icons rely on this by passing
    // null.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // The buffer must hold exactly four bytes per pixel, because the loop below indexes it from
    // width and height alone. An image that fails the test is sent as no pixmap at all.
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == std::size_t{image->width} * image->height * 4) {
        const int src_w = static_cast<int>(image->width);
        const int src_h = static_cast<int>(image->height);
        // One factor serves both sides, so proportions are kept, and the floor of 1.0 means small
        // images are not enlarged. A 1024x512 image gives 4.0 and becomes 256x128.
        const double shrink =
            std::max(1.0, static_cast<double>(std::max(src_w, src_h)) / max_pixmap_side);
        // The lower bound of 1 keeps very thin images from vanishing: 1000x1 shrinks by 3.90625,
        // which would truncate the height to 0.
        const int w = std::max(1, static_cast<int>(src_w / shrink));
        const int h = std::max(1, static_cast<int>(src_h / shrink));
        std::vector<std::uint8_t> argb(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            // The clamp keeps a rounded-up product from reaching one row past the end of the
            // source. The column below is treated the same way.
            const int sy = std::min(src_h - 1, static_cast<int>(y * shrink));
            for (int x = 0; x < w; ++x) {
                const int sx = std::min(src_w - 1, static_cast<int>(x * shrink));
                const std::uint8_t* p =
                    &image->rgba[(static_cast<std::size_t>(sy) * src_w + sx) * 4];
                std::uint8_t* q = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
                // Alpha moves from last to first and the colours shift by one: opaque red,
                // 255,0,0,255 in the source, is written as 255,255,0,0. Writing single bytes gives
                // the same order on any CPU.
                q[0] = p[3];
                q[1] = p[0];
                q[2] = p[1];
                q[3] = p[2];
            }
        }
        // The array is copied into the variant, so argb may go out of scope. The "@ay" below then
        // takes over the floating reference, leaving nothing to unref.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", w, h, bytes);
    }
    return g_variant_builder_end(&builder);
}

// dbusmenu labels mark a mnemonic with "_": a literal one is doubled.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        // "save_as" becomes "save__as", which the host draws with one underscore and no mnemonic.
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

// Encodes the icon for the menu's "icon-data" property. Returns a floating variant, or null when
// encoding fails; node_properties() then leaves the property out and the item appears without a
// picture.
GVariant* png_bytes(const RgbaImage& image) {
    GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    // The pixbuf holds its own reference to the bytes, so this one can go at once.
    g_bytes_unref(pixels);
    gchar* buffer = nullptr;
    gsize size = 0;
    GVariant* out = nullptr;
    // The first null declines the error details and the second ends the variable list of save
    // options; without that end marker the call would read on past its arguments.
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
        // Copies the encoded data, so the buffer can be freed right after.
        out = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, buffer, size, 1);
        g_free(buffer);
    }
    g_object_unref(pixbuf);
    return out;
}

// Predefined items other than the separator count as ordinary labelled entries.
bool has_label(const menu::MenuNode& node) {
    return !(node.kind == menu::ItemKind::predefined &&
             node.predefined == menu::Predefined::separator);
}

// Builds the complete property set of one item, whichever properties the host asked for.
// GetLayout, GetGroupProperties and GetProperty all draw on it, so they can't disagree about an
// item. The result is floating: a caller either hands it to another variant or has to sink and
// unref it.
GVariant* node_properties(const menu::MenuNode& node, bool root) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The root is the menu container itself, so it has no label or state to show and just
    // announces that it has children.
    if (root) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    // A separator carries nothing but its type, and returning here keeps label and toggle
    // properties off it.
    if (!has_label(node)) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(menu_label(node.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (node.kind == menu::ItemKind::submenu) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (node.kind == menu::ItemKind::check) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state",
                              g_variant_new_int32(node.checked ? 1 : 0));
    }
    if (node.accelerator) {
        auto [key, mods] = gdk_accelerator(*node.accelerator);
        // A zero key means the accelerator has no GDK equivalent; the item is then sent without a
        // shortcut hint.
        if (key != 0) {
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
            // Modifier names go before the key, in this fixed order. Control and Shift together
            // with a key give [["Control", "Shift", key]].
            for (auto [bit, name] :
                 {std::pair{GDK_CONTROL_MASK, "Control"}, std::pair{GDK_MOD1_MASK, "Alt"},
                  std::pair{GDK_SHIFT_MASK, "Shift"}, std::pair{GDK_SUPER_MASK, "Super"}}) {
                if ((mods & bit) != 0) {
                    g_variant_builder_add(&keys, "s", name);
                }
            }
            g_variant_builder_add(&keys, "s", gdk_keyval_name(key));
            GVariantBuilder shortcut;
            // The property is a list of key chords, hence the outer array, which here holds a
            // single chord.
            g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
            g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
            g_variant_builder_add(&props, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
        }
    }
    if (node.kind == menu::ItemKind::icon && node.icon) {
        if (GVariant* png = png_bytes(*node.icon)) {
            g_variant_builder_add(&props, "{sv}", "icon-data", png);
        }
    }
    return g_variant_builder_end(&props);
}

} // namespace

// One tray icon: the plan it shows and what it holds on the bus. The map of icons and any handler
// now running share ownership of it. It has no destructor that lets go of the connection or the
// registrations, so remove(), or fail() inside add(), must do that before the last reference goes.
struct StatusNotifierTrays::Icon {
    // Not owned. The callbacks are reached through it, so the owner has to outlive calls to
    // report() and clicked().
    StatusNotifierTrays* owner = nullptr;
    // The caller's number for this tray, handed back with its events. It is unrelated to the
    // tokens of menu items.
    std::uint64_t token = 0;
    // `nodes` points into this plan's menu, so replacing the plan must be followed by index()
    // before anything looks up an id.
    menu::TrayPlan plan;
    std::string name;
    // Belongs to this icon alone. The object paths are the same for all icons, so two of them
    // could not be exported on one shared connection.
    GDBusConnection* connection = nullptr;
    guint item_registration = 0;
    guint menu_registration = 0;
    // Version of the menu layout: GetLayout returns it, and update() raises it before sending it
    // in LayoutUpdated, so a host can tell whether the layout it holds is stale.
    guint32 revision = 1;
    // dbusmenu ids: an item's index here; 0 is the menu itself.
    std::vector<const menu::MenuNode*> nodes;

    // Numbers the menu depth first, parents before children. A menu holding A, a submenu S with B
    // inside, and C gives menu 0, A 1, S 2, B 3, C 4. Ids are positions and not lasting
    // identities: after an update the same id may mean another item. Without a menu the list stays
    // empty, which menu_method() takes as "no menu".
    void index() {
        nodes.clear();
        if (!plan.menu) {
            return;
        }
        // A lambda can't name itself, so it receives itself as a parameter in order to recurse.
        auto walk = [this](auto& self, const menu::MenuNode& node) -> void {
            nodes.push_back(&node);
            for (const auto& child : node.children) {
                self(self, child);
            }
        };
        walk(walk, *plan.menu);
    }

    // Ids come from the host, so negative ones and those past the end yield null, and callers must
    // check for it.
    const menu::MenuNode* node(gint32 id) const {
        return id >= 0 && static_cast<std::size_t>(id) < nodes.size() ? nodes[id] : nullptr;
    }
    // Compares addresses, so the argument must be a node inside the indexed plan and not a copy.
    // For any other pointer the result is nodes.size(), an id that node() rejects.
    gint32 id_of(const menu::MenuNode* n) const {
        auto it = std::find(nodes.begin(), nodes.end(), n);
        return static_cast<gint32>(it - nodes.begin());
    }

    // Builds the subtree below an id as nested (id, properties, children) values. The id must be
    // valid, since it is dereferenced unchecked; GetLayout tests it first.
    GVariant* layout(gint32 id, gint32 depth) const {
        const menu::MenuNode* n = node(id);
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Depth 0 stops at the item itself and 1 adds its direct children. A negative depth means
        // no limit: -1 goes on to -2 and so on without reaching 0, and the recursion ends at items
        // without children.
        if (depth != 0) {
            for (const auto& child : n->children) {
                g_variant_builder_add(&children, "v", layout(id_of(&child), depth - 1));
            }
        }
        return g_variant_new("(i@a{sv}@av)", id, node_properties(*n, id == 0),
                             g_variant_builder_end(&children));
    }

    // Broadcasts to whoever listens, as no destination is given. A floating `parameters` is
    // consumed, and null stands for a signal without arguments.
    void emit(const char* path, const char* interface, const char* signal,
              GVariant* parameters) const {
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, parameters,
                                      nullptr);
    }

    void report(const menu::TrayEvent& event) const {
        if (owner->callbacks_.tray_event) {
            owner->callbacks_.tray_event(token, event);
        }
    }

    // Turns a menu click into a callback. It changes no state itself: a check item keeps its mark
    // until update() brings a plan with a new `checked`. The node may be a copy, as nothing here
    // depends on its address.
    void clicked(const menu::MenuNode& n) const {
        // The host is expected to grey out disabled items, but a click may still arrive, for
        // instance one sent just before an update disabled the item.
        if (!n.enabled) {
            return;
        }
        switch (n.kind) {
        case menu::ItemKind::predefined:
            if (n.predefined != menu::Predefined::separator && owner->callbacks_.predefined) {
                owner->callbacks_.predefined(n.predefined);
            }
            break;
        case menu::ItemKind::text:
        case menu::ItemKind::check:
        case menu::ItemKind::icon:
            if (owner->callbacks_.item_activated) {
                // The application knows the item by its own token, not by the dbusmenu id, which
                // is a mere position.
                owner->callbacks_.item_activated(n.token);
            }
            break;
        // Opening a submenu is the host's business, so a click on one reports nothing.
        case menu::ItemKind::menu:
        case menu::ItemKind::submenu:
            break;
        }
    }
};

namespace {

using IconRef = std::weak_ptr<StatusNotifierTrays::Icon>;

// GDBus runs this when an object's registration ends. Each registration has its own heap-allocated
// weak reference, so the two objects of one icon don't free the same one.
void free_ref(gpointer data) {
    delete static_cast<IconRef*>(data);
}

// Declared ahead because the vtables below need the addresses of these handlers.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data);
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data);

// The setter slot is null in both tables, which fits the XML: its properties are all read-only.
const GDBusInterfaceVTable item_vtable{item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable{menu_method, menu_property, nullptr, {}};

} // namespace

namespace {

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Holding the strong reference for the whole call keeps the icon alive even if the handler it
    // reaches removes this tray.
    auto icon = static_cast<IconRef*>(data)->lock();
    const std::string m = method;
    if (icon && (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu")) {
        gint32 x = 0;
        gint32 y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        menu::TrayEvent event;
        event.type = menu::TrayEvent::Type::click;
        // The protocol names actions and the application expects mouse buttons: Activate is left,
        // SecondaryActivate is middle and ContextMenu is right.
        event.button = m == "Activate"            ? menu::TrayEvent::Button::left
                       : m == "SecondaryActivate" ? menu::TrayEvent::Button::middle
                                                  : menu::TrayEvent::Button::right;
        event.x = x;
        event.y = y;
        // Answered first: the page's work must not hold up the host.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        icon->report(event);
        return;
    }
    // Scroll, and any call for an icon that is gone, is answered as done, so the host is not left
    // waiting for a reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Reads the plan at the moment of the request and caches nothing. That is why update() can replace
// the plan and send signals that carry no new values for title, icon or tooltip.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data) {
    auto icon = static_cast<IconRef*>(data)->lock();
    if (!icon) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the icon is gone");
        return nullptr;
    }
    const menu::TrayPlan& s = icon->plan;
    const std::string p = property;
    if (p == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (p == "Id") {
        return g_variant_new_string(s.id.c_str());
    }
    if (p == "Title") {
        return g_variant_new_string(s.title.value_or("").c_str());
    }
    if (p == "Status") {
        return g_variant_new_string(s.visible ? "Active" : "Passive");
    }
    if (p == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (p == "IconPixmap") {
        return pixmaps(s.icon);
    }
    // An empty list means there is no such picture.
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
        return pixmaps(nullptr);
    }
    // The four parts are icon name, icon pixels, title and text. The tooltip goes into the title
    // and the rest stays empty.
    if (p == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), s.tooltip.value_or("").c_str(),
                             "");
    }
    if (p == "ItemIsMenu") {
        // Tells the host to open the menu on a left click instead of calling Activate, which makes
        // sense just when a menu exists.
        return g_variant_new_boolean(s.menu && s.menu_on_left_click);
    }
    if (p == "Menu") {
        return g_variant_new_object_path(s.menu ? StatusNotifierTrays::menu_path : no_menu_path);
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName:
    // icons travel as pixels only.
    return g_variant_new_string("");
}

// Serves the dbusmenu interface from the numbered nodes. Each path must answer the invocation
// exactly once, as GDBus frees it with the answer, so a branch that reports an error returns
// straight away.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto icon = static_cast<IconRef*>(data)->lock();
    const std::string m = method;
    auto unknown = [&](gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", id);
    };
    // The menu object stays exported when the plan has no menu, so this case can occur in normal
    // use. Past this point id 0 is known to exist.
    if (!icon || icon->nodes.empty()) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                              "the menu is gone");
        return;
    }
    if (m == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        // The list of wanted property names is skipped; layout() sends each item's full set.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        if (icon->node(parent) == nullptr) {
            unknown(parent);
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", icon->revision, icon->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        // Ids that no longer exist are left out of the answer without an error, so one stale id
        // doesn't spoil the whole request.
        while (g_variant_iter_loop(ids, "i", &id)) {
            if (const menu::MenuNode* n = icon->node(id)) {
                g_variant_builder_add(&out, "(i@a{sv})", id, node_properties(*n, id == 0));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        const menu::MenuNode* n = icon->node(id);
        if (n == nullptr) {
            unknown(id);
            return;
        }
        // The value is looked up in the full set, so a property that doesn't apply, such as
        // "label" on a separator, ends in the "no property" error.
        GVariant* props = node_properties(*n, id == 0);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        // The lookup returned a reference of its own, so the set can be dropped first. Sinking
        // turns the floating reference into a real one that unref can release.
        g_variant_unref(g_variant_ref_sink(props));
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The answer took its own reference because this value isn't floating, so ours still has
        // to be released.
        g_variant_unref(value);
    } else if (m == "Event" || m == "EventGroup") {
        // Gathered first and acted on after the answer: a click may change
        // the menu (and so `nodes`).
        std::vector<std::uint64_t> clicked;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Sorts one event: an unknown id goes to the error list, a click is remembered, and other
        // events on known items are accepted and ignored. node() has already ruled out negative
        // ids, so the cast to unsigned and back is lossless.
        auto take = [&](gint32 id, const gchar* event) {
            const menu::MenuNode* n = icon->node(id);
            if (n == nullptr) {
                g_variant_builder_add(&errors, "i", id);
            } else if (g_strcmp0(event, "clicked") == 0) {
                clicked.push_back(static_cast<std::uint64_t>(id));
            }
        };
        // A single event with a bad id fails as a call, while a group succeeds and lists the bad
        // ids. With six nodes, clicks on 2, 99 and 5 return [99] and still act on 2 and 5.
        if (m == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            take(id, event);
            // The builder has to be ended before its entries can be counted. The result is not
            // sent in this branch, so it is sunk and released by hand.
            GVariant* errs = g_variant_builder_end(&errors);
            const bool failed = g_variant_n_children(errs) > 0;
            g_variant_unref(g_variant_ref_sink(errs));
            if (failed) {
                unknown(id);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                take(id, event);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        }
        // By value: the handlers may replace the menu under us.
        std::vector<menu::MenuNode> nodes;
        // All copies are made before the first handler runs. If handlers ran in this loop, one
        // that called update() would renumber the nodes, and the next id could name another item
        // or none.
        for (auto id : clicked) {
            nodes.push_back(*icon->node(static_cast<gint32>(id)));
        }
        for (const auto& n : nodes) {
            icon->clicked(n);
        }
    } else if (m == "AboutToShow") {
        // Nothing is built on demand: changes are announced through LayoutUpdated, so opening a
        // menu never requires a reload.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

// These answers are the same for all menus, so the icon isn't looked up and they work even after
// it is gone.
GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError**, gpointer) {
    const std::string p = property;
    if (p == "Version") {
        return g_variant_new_uint32(3);
    }
    if (p == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (p == "Status") {
        return g_variant_new_string("normal");
    }
    return g_variant_new_strv(nullptr, 0); // IconThemePath
}

} // namespace

// Makes no contact with the bus; the first add() does. An empty address means that connect() is to
// find the session bus.
StatusNotifierTrays::StatusNotifierTrays(Callbacks callbacks, std::string bus_address)
    : callbacks_(std::move(callbacks)), address_(std::move(bus_address)) {}

// remove() erases the entry, so the loop takes the first one anew each round instead of holding an
// iterator. The signal subscription has to end as well, because its callback holds a bare `this`.
StatusNotifierTrays::~StatusNotifierTrays() {
    while (!icons_.empty()) {
        remove(icons_.begin()->first);
    }
    if (bus_ != nullptr) {
        if (watcher_subscription_ != 0) {
            g_dbus_connection_signal_unsubscribe(bus_, watcher_subscription_);
        }
        g_object_unref(bus_);
    }
}

// Opens the shared connection used for host checks and for talking to the watcher. Calling it
// again after success does nothing, and after a failure it tries again, since bus_ is still null.
Status StatusNotifierTrays::connect() {
    if (bus_ != nullptr) {
        return ok();
    }
    if (address_.empty()) {
        // GLib would otherwise "autolaunch" a bus of its own through
        // dbus-launch, which no tray host listens on.
        const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = g_get_user_runtime_dir();
        // Receiving the error code makes exists() report false on failure instead of throwing.
        std::error_code ec;
        const bool socket = runtime != nullptr &&
                            std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
        // Either sign of a bus is enough: with the variable unset, a "bus" socket in the runtime
        // directory still lets the search go on.
        if ((env == nullptr || *env == '\0') && !socket) {
            return Error{"no tray host can be reached: there is no session bus"};
        }
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr) {
            return Error{"no tray host can be reached: " + error_text(error)};
        }
        // Kept because add() opens each icon's connection at the same address, which puts the
        // icons on the bus where the host was found.
        address_ = address;
        g_free(address);
    }
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        return Error{"no tray host can be reached: cannot connect to the session bus: " +
                     error_text(error)};
    }
    // A tray host that starts (or restarts) later learns of the icons again.
    watcher_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", watcher_name, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const gchar* owner = nullptr;
            // The arguments are name, old owner and new owner. An empty new owner means the
            // watcher has just left, so there is nobody to register with.
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
            if (owner != nullptr && *owner != '\0') {
                auto* self = static_cast<StatusNotifierTrays*>(data);
                for (const auto& [token, icon] : self->icons_) {
                    self->register_with_watcher(*icon);
                }
            }
        },
        this, nullptr);
    return ok();
}

// Asks two things, because a watcher can run without any panel that shows icons: is the watcher's
// name owned, and has a host registered with it. connect() must have succeeded before. Both calls
// block, so a silent bus or watcher can hold the caller for up to 2 x 2000 ms.
Status StatusNotifierTrays::check_host() const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        return Error{"cannot ask the session bus for a tray host: " + error_text(error)};
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) {
        return Error{"no tray host is running: nothing on the session bus provides " +
                     std::string(watcher_name) +
                     " (a desktop without a tray area, or a bare virtual display)"};
    }
    reply = g_dbus_connection_call_sync(
        bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        return Error{"the tray host does not answer: " + error_text(error)};
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The reply's variant may hold any type, so it is checked before being read as a boolean;
    // anything else counts as no host.
    const bool host =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!host) {
        return Error{"no tray host is running: " + std::string(watcher_name) +
                     " runs, but no panel has registered with it to show icons"};
    }
    return ok();
}

void StatusNotifierTrays::register_with_watcher(const Icon& icon) const {
    // Not waited for: the icon exists either way, and a host that comes
    // later is told again (connect()).
    g_dbus_connection_call(bus_, watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", icon.name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr,
                           nullptr);
}

// Either the icon is fully set up and stored or an error is returned and nothing is kept. The
// order matters: objects are exported before the name is claimed, and the name is claimed before
// the watcher hears of it, so a host that reacts at once finds everything in place.
Status StatusNotifierTrays::add(std::uint64_t tray, const menu::TrayPlan& plan) {
    // Adding a tray that exists turns into an update, which keeps its connection and bus name.
    if (icons_.contains(tray)) {
        return update(tray, plan);
    }
    if (auto status = connect(); !status) {
        return status;
    }
    if (auto status = check_host(); !status) {
        return status;
    }
    auto icon = std::make_shared<Icon>();
    icon->owner = this;
    icon->token = tray;
    icon->plan = plan;
    icon->index();
    // Process id and tray number make the name unique: tray 3 of process 4242 becomes
    // "org.kde.StatusNotifierItem-4242-3".
    icon->name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(tray);

    // A separate connection lets remove() withdraw this icon's bus name by closing it, without
    // touching the other icons.
    GError* error = nullptr;
    icon->connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (icon->connection == nullptr) {
        return Error{"cannot connect the tray icon to the session bus: " + error_text(error)};
    }
    // Undoes whatever has been set up so far. A registration id of 0 means that step was not
    // reached or failed, so there is nothing to unregister. Used for each failure once the
    // connection exists.
    auto fail = [&](std::string why) {
        if (icon->item_registration != 0) {
            g_dbus_connection_unregister_object(icon->connection, icon->item_registration);
        }
        if (icon->menu_registration != 0) {
            g_dbus_connection_unregister_object(icon->connection, icon->menu_registration);
        }
        g_dbus_connection_close(icon->connection, nullptr, nullptr, nullptr);
        g_object_unref(icon->connection);
        return Error{std::move(why)};
    };
    icon->item_registration = g_dbus_connection_register_object(
        icon->connection, item_path, introspection()->interfaces[0], &item_vtable,
        new IconRef(icon), free_ref, &error);
    if (icon->item_registration == 0) {
        return fail("cannot export the tray icon: " + error_text(error));
    }
    // Exported even if the plan has no menu, so a later update() can add one without registering
    // anything new. Until then the Menu property points hosts at no_menu_path.
    icon->menu_registration = g_dbus_connection_register_object(
        icon->connection, menu_path, introspection()->interfaces[1], &menu_vtable,
        new IconRef(icon), free_ref, &error);
    if (icon->menu_registration == 0) {
        return fail("cannot export the tray icon's menu: " + error_text(error));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        icon->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", icon->name.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        return fail("cannot name the tray icon on the session bus: " + error_text(error));
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With queueing refused, any other answer means the name isn't ours, and a host looking it up
    // would reach another connection.
    if (result != 1 /* PRIMARY_OWNER */) {
        return fail("the bus name " + icon->name + " is taken");
    }
    register_with_watcher(*icon);
    icons_.emplace(tray, std::move(icon));
    return ok();
}

// Replaces the whole plan and announces all parts of it without comparing old and new, so a host
// may read again what has not changed.
Status StatusNotifierTrays::update(std::uint64_t tray, const menu::TrayPlan& plan) {
    auto it = icons_.find(tray);
    if (it == icons_.end()) {
        return Error{"no such tray icon"};
    }
    Icon& icon = *it->second;
    icon.plan = plan;
    // Must come right after the assignment, because the old pointers in `nodes` refer to the menu
    // that was just replaced.
    icon.index();
    ++icon.revision;
    constexpr const char* sni = "org.kde.StatusNotifierItem";
    icon.emit(item_path, sni, "NewTitle", nullptr);
    icon.emit(item_path, sni, "NewIcon", nullptr);
    icon.emit(item_path, sni, "NewToolTip", nullptr);
    icon.emit(item_path, sni, "NewStatus",
              g_variant_new("(s)", plan.visible ? "Active" : "Passive"));
    // Parent 0 is the root, so the host is told to fetch the whole menu again, which is needed as
    // any id may have changed its meaning.
    icon.emit(menu_path, "com.canonical.dbusmenu", "LayoutUpdated",
              g_variant_new("(ui)", icon.revision, 0));
    return ok();
}

// An unknown tray is ignored, so removing twice is harmless. The objects are unregistered while
// the connection still exists, since that call needs it.
void StatusNotifierTrays::remove(std::uint64_t tray) {
    auto it = icons_.find(tray);
    if (it == icons_.end()) {
        return;
    }
    Icon& icon = *it->second;
    g_dbus_connection_unregister_object(icon.connection, icon.item_registration);
    g_dbus_connection_unregister_object(icon.connection, icon.menu_registration);
    // Closing the connection drops its bus name: that is how the watcher,
    // and through it the panel, learn that the icon is gone.
    g_dbus_connection_close(icon.connection, nullptr, nullptr, nullptr);
    g_object_unref(icon.connection);
    // Drops the map's share of the icon; the local reference `icon` must not be used after this. A
    // handler still running keeps the object itself until it returns.
    icons_.erase(it);
}

// Returns an empty string for a tray that doesn't exist.
std::string StatusNotifierTrays::bus_name(std::uint64_t tray) const {
    auto it = icons_.find(tray);
    return it == icons_.end() ? std::string() : it->second->name;
}

} // namespace wf::shell::gtk
