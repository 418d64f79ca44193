# The order of the window shell's own folders, top first; each may include
# the folders below it and never one above:
#
#   gtk_webkit, win32_webview2  the backends (one per build; neither sees the other)
#   os         per-OS halves of functions that acl/ and core/ declare
#   menu       menu and tray model, the Hub
#   commands   the route of a page request, the page commands, their registry and state
#   core       App, AppCore (the window list, implements Host), definition
#   bridge     page request codec, origin rule, page scripts
#   assets     asset table, asset protocol
#   backend    the Backend and Host interfaces
#   acl        permission check, rules, resolve
set(shell_below_acl "base,url,shell/acl")
set(shell_below_backend "${shell_below_acl},shell/backend")
set(shell_below_assets "${shell_below_backend},shell/assets")
set(shell_below_bridge "${shell_below_assets},shell/bridge")
set(shell_below_core "${shell_below_bridge},shell/core")
set(shell_below_commands "${shell_below_core},shell/commands")
set(shell_below_menu "${shell_below_commands},shell/menu")
set(shell_layers
  "shell/acl:${shell_below_acl}"
  "shell/backend:${shell_below_backend}"
  "shell/assets:${shell_below_assets}"
  "shell/bridge:${shell_below_bridge}"
  "shell/core:${shell_below_core}"
  "shell/commands:${shell_below_commands}"
  "shell/menu:${shell_below_menu}"
  "shell/os:base,url,shell/acl,shell/core,shell/os"
  "shell/gtk_webkit:${shell_below_menu},shell/gtk_webkit"
  "shell/win32_webview2:${shell_below_menu},shell/win32_webview2")

# Includes that point up today, each as "file>header", so that the check
# still fails on any new one. Each is a piece in the wrong folder rather than
# an order that should change:
set(shell_arrows_up
  # The app's definition and its link hand-offs are plain data that the
  # Backend interface takes; they sit in core/ with the App that owns them.
  "shell/backend/backend.hpp>shell/core/definition.hpp"
  "shell/backend/backend.hpp>shell/core/link_handoff.hpp"
  "shell/backend/page_background.hpp>shell/core/definition.hpp"
  # The origin rule has no includes of its own; the page background asks it
  # whether a page is the app's.
  "shell/backend/page_background.hpp>shell/bridge/origin.hpp"
  # The request codec names the facility's request types (Caller, Invocation)
  # and the link hand-offs that the page script learns.
  "shell/bridge/bridge.hpp>shell/core/link_handoff.hpp"
  "shell/bridge/bridge.hpp>shell/core/plugin.hpp"
  # AppCore's Host half hands page requests and page ends to the commands,
  # which work on AppCore.
  "shell/core/app.cpp>shell/commands/dispatch.hpp"
  # The menu and tray commands' helpers drive the menu Hub.
  "shell/commands/menu_support.hpp>shell/menu/model.hpp")
