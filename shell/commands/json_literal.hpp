// JSON text of a value with everything outside printable ASCII escaped, as
// nlohmann's dump(-1, ' ', true, replace) writes it, but at the speed of a
// copy: an event's payload is serialised on the main loop, and the library
// formats each escape through snprintf (a payload of 8 MiB of control
// characters took about 50 ms, half of what one request may cost).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace wf::shell::cmd {

std::string json_literal(const nlohmann::json& value);

} // namespace wf::shell::cmd
