// Watching a folder for changes made by any program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twk {

// One change below a watched root, limited to what the tree shows: Markdown
// files and folders, outside skipped and hidden folders.
struct Change {
  enum class Kind : std::uint8_t { created, changed, deleted, renamed };
  Kind kind = Kind::changed;
  std::string path;  // page-relative, "/" separators
  std::string from;  // the old page-relative path of a `renamed` change, else ""
  bool dir = false;
};

// Watches one root folder for changes made by any program, and reports them
// in coalesced batches (about 100 ms apart) on a thread of its own until it is
// destroyed. Notifications of the system where they are reliable, polling
// where they are not or where they run out. Each path of a batch is reported
// as it ended up: written five times is one `changed`, created and deleted
// again is nothing. A folder appears with its first Markdown file and goes
// with its last, as in the tree; a folder's `renamed` stands for everything
// below it. Destroying the watcher waits for its thread, so it must not be
// destroyed from its own callbacks.
class Watcher {
 public:
  using OnChanges = std::function<void(std::vector<Change>)>;
  // A sentence for the user about how the folder is watched, in Spanish
  // (for example, that it fell back to polling).
  using OnNotice = std::function<void(std::string)>;

  virtual ~Watcher() = default;
  // Starts watching `root` (a clean absolute folder path); every change after
  // it returns is reported (it looks at the whole folder once before). Never
  // fails: a root whose notifications cannot be had is polled, as is any
  // root when the environment holds TARNWICK_WATCH=poll.
  static std::unique_ptr<Watcher> watch(std::string root, OnChanges onChanges, OnNotice onNotice);
};

}  // namespace twk
