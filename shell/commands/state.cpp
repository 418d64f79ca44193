/*
 * Keeps what pages own between requests, in maps from id to entry, and ties one CommandState to
 * each running core. Ids count up from 1 and are not handed out again after a removal, so a stale
 * id cannot reach a newer entry. Each entry carries its web view's label, which is compared on
 * removal and used to drop a page's entries together. The tables do not lock; callers hold the
 * mutex of the CommandState around them.
 */
#include "shell/commands/state.hpp"

#include <algorithm>
#include <stdexcept>

#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {

Result<std::uint64_t> ResourceTable::add(std::string webview, std::shared_ptr<Resource> resource) {
    std::size_t count = 0;
    std::size_t held = 0;
    // Count and memory are added up afresh on every call, so no running total has to be kept in
    // step with close and forget_webview.
    for (const auto& [id, entry] : entries_) {
        if (entry.webview == webview) {
            ++count;
            held += entry.resource->bytes();
        }
    }
    if (count >= max_per_webview) {
        return Error{"too many open resources in this page (at most " +
                     std::to_string(max_per_webview) + "); close some first"};
    }
    // Compares with the room left instead of adding two sizes, which could overflow: with 200 MiB
    // held, up to 56 MiB more is accepted. The min stops the subtraction from wrapping if the held
    // resources have grown past the limit.
    if (resource->bytes() > max_bytes - std::min(held, max_bytes)) {
        return Error{"the page's resources would exceed " + std::to_string(max_bytes >> 20) +
                     " MiB; close some first"};
    }
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{std::move(webview), std::move(resource)});
    return id;
}

Error ResourceTable::unknown(std::uint64_t id) {
    return Error{"no resource with id " + std::to_string(id) + " in this page"};
}

Status ResourceTable::close(std::uint64_t id, std::string_view webview) {
    auto it = entries_.find(id);
    // Another page's id gets the same answer as one that does not exist.
    if (it == entries_.end() || it->second.webview != webview) {
        return unknown(id);
    }
    entries_.erase(it);
    return ok();
}

void ResourceTable::forget_webview(std::string_view webview) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview == webview; });
}

Result<std::uint64_t> AppListeners::add(std::string event, std::string webview) {
    if (auto status = check_event_name(event); !status) {
        return status.error();
    }
    auto held = std::count_if(entries_.begin(), entries_.end(),
                              [&](const auto& entry) { return entry.second.webview == webview; });
    if (static_cast<std::size_t>(held) >= max_per_webview) {
        return Error{"too many application listeners in this page (at most " +
                     std::to_string(max_per_webview) + ")"};
    }
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{std::move(event), std::move(webview)});
    return id;
}

Status AppListeners::remove(std::string_view event, std::uint64_t id, std::string_view webview) {
    auto it = entries_.find(id);
    // The event name must match as well as the id and the page; a mismatch leaves the listener in
    // place.
    if (it == entries_.end() || it->second.event != event || it->second.webview != webview) {
        return Error{"no application listener " + std::to_string(id) + " for event " +
                     std::string(event) + " in this page"};
    }
    entries_.erase(it);
    return ok();
}

void AppListeners::forget_webview(std::string_view webview) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview == webview; });
}

std::shared_ptr<CommandState> command_state(AppCore& core) {
    // Keyed by the core's ownership, not its address: a core created where an
    // old one died must not inherit the old one's listeners and resources.
    static std::mutex mutex;
    // The weak keys do not keep a core alive, and ordering by owner stays stable after a core
    // dies, which the map needs to find and erase expired keys.
    static std::map<std::weak_ptr<AppCore>, std::shared_ptr<CommandState>, std::owner_less<>>
        states;
    std::weak_ptr<AppCore> owner = core.weak_from_this();
    if (owner.expired()) {
        throw std::logic_error("the application core is not owned by a shared_ptr");
    }
    std::lock_guard lock(mutex);
    // The state of a core that is gone is dropped here, at the next call for any core.
    std::erase_if(states, [](const auto& entry) { return entry.first.expired(); });
    auto& state = states[owner];
    if (!state) {
        state = std::make_shared<CommandState>();
    }
    return state;
}

} // namespace wf::shell::cmd
