// What the page commands remember between requests: the resources pages
// created, their event listeners and their application-event listeners. All
// of it belongs to the page (web view) that created it and goes when that
// page goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/commands/event_bus.hpp"

namespace wf::shell {
struct AppCore;
}

namespace wf::shell::menu {
class Hub;
}

namespace wf::shell::cmd {

struct Resource {
    virtual ~Resource() = default;
    virtual std::string_view kind() const = 0;
    // Counted against the memory a page may hold.
    virtual std::size_t bytes() const = 0;
};

class ResourceTable {
  public:
    static constexpr std::size_t max_per_webview = 1024;
    static constexpr std::size_t max_bytes = std::size_t{256} * 1024 * 1024;

    // The id given to the page. Refused when the page already holds too many
    // resources or too much memory.
    Result<std::uint64_t> add(std::string webview, std::shared_ptr<Resource> resource);

    // The resource, when it exists, belongs to `webview` and is a `T`.
    template <class T>
    Result<std::shared_ptr<T>> get(std::uint64_t id, std::string_view webview) const {
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.webview != webview) {
            return unknown(id);
        }
        auto typed = std::dynamic_pointer_cast<T>(it->second.resource);
        if (!typed) {
            return Error{"resource " + std::to_string(id) + " is a " +
                         std::string(it->second.resource->kind()) + ", not a " +
                         std::string(T::kind_name)};
        }
        return typed;
    }

    Status close(std::uint64_t id, std::string_view webview);
    void forget_webview(std::string_view webview);
    std::size_t size() const { return entries_.size(); }

  private:
    static Error unknown(std::uint64_t id);
    struct Entry {
        std::string webview;
        std::shared_ptr<Resource> resource;
    };
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Entry> entries_;
};

// Listeners for application-level events. None fire on this platform, but
// pages get ids they can give back.
class AppListeners {
  public:
    static constexpr std::size_t max_per_webview = 1024;
    Result<std::uint64_t> add(std::string event, std::string webview);
    Status remove(std::string_view event, std::uint64_t id, std::string_view webview);
    void forget_webview(std::string_view webview);
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string event;
        std::string webview;
    };
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Entry> entries_;
};

struct CommandState {
    std::mutex mutex; // guards everything below
    EventBus events;
    ResourceTable resources;
    AppListeners app_listeners;
    std::shared_ptr<menu::Hub> menus; // made by the first menu or tray command
};

// The state of this running application. The core must be owned by a
// shared_ptr (it always is); the state lives as long as the core.
std::shared_ptr<CommandState> command_state(AppCore& core);

} // namespace wf::shell::cmd
