// How long a page may leave its engine unanswered before the writer is asked
// whether to wait for it or reload it, whatever engine shows it. A long script
// is not a crash: until then, and whatever the answer, nothing reloads by
// itself.
#pragma once

namespace wf::shell {

inline constexpr unsigned busy_page_patience_s = 10;

} // namespace wf::shell
