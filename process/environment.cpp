#include "process/environment.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace wf::process {

std::string_view environment_name(std::string_view entry) {
    const std::size_t eq = entry.find('=', entry.empty() ? 0 : 1);
    return entry.substr(0, eq);
}

bool same_variable_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::vector<std::string>
merge_environment(std::span<const std::string> inherited,
                  std::span<const std::pair<std::string, std::string>> set) {
    // The last setting of a name wins; earlier ones of the same name are
    // dropped along with the inherited ones.
    auto overridden_later = [&](std::string_view name, std::size_t after) {
        for (std::size_t i = after; i < set.size(); ++i)
            if (same_variable_name(name, set[i].first))
                return true;
        return false;
    };

    std::vector<std::string> out;
    out.reserve(inherited.size() + set.size());
    for (const std::string& entry : inherited)
        if (!overridden_later(environment_name(entry), 0))
            out.push_back(entry);
    for (std::size_t i = 0; i < set.size(); ++i)
        if (!overridden_later(set[i].first, i + 1))
            out.push_back(set[i].first + "=" + set[i].second);
    return out;
}

} // namespace wf::process
