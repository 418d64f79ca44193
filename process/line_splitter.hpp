// Cuts a byte stream into lines at '\n'.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace wf::process {

// Holds at most the one unfinished line; a finished line is handed over (moved
// out) and no capacity is kept, so one huge line does not pin its memory for
// the rest of the stream.
//
// A line longer than `max_line` bytes, or one whose buffer cannot be
// allocated, is not delivered: `too_long` is called once and the rest of that
// line is skipped up to its '\n'. The facility uses no limit, so only running
// out of memory gets there; a child cannot bring the launcher down with one
// endless line.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line = std::numeric_limits<std::size_t>::max())
        : max_line_(max_line) {}

    // `line(std::string&&)` for each complete line in `data`.
    template <class OnLine, class OnTooLong>
    void feed(std::string_view data, OnLine&& line, OnTooLong&& too_long) {
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            const std::string_view piece = data.substr(0, nl);
            if (!skipping_ && !append(piece))
                too_long();
            if (nl == std::string_view::npos)
                return;
            data.remove_prefix(nl + 1);
            if (skipping_) {
                skipping_ = false;
            } else {
                line(std::exchange(pending_, std::string()));
            }
        }
    }

    // End of stream: the last line, if it had no '\n'.
    template <class OnLine>
    void finish(OnLine&& line) {
        if (!skipping_ && !pending_.empty())
            line(std::exchange(pending_, std::string()));
        pending_ = std::string();
        skipping_ = false;
    }

  private:
    // False when the line outgrew the limit or memory; the line is then
    // dropped and skipped until its end.
    bool append(std::string_view piece) {
        if (piece.size() > max_line_ - pending_.size()) {
            drop();
            return false;
        }
        try {
            pending_.append(piece);
        } catch (const std::bad_alloc&) {
            drop();
            return false;
        }
        return true;
    }

    void drop() {
        pending_ = std::string();
        skipping_ = true;
    }

    std::string pending_;
    std::size_t max_line_;
    bool skipping_ = false;
};

} // namespace wf::process
