// The local search: the Markdown files of the root, scanned on worker threads.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/path.h"
#include "search/search.h"
#include "workspace/workspace.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr std::int64_t maxFileSize = 8 << 20;
// The line reader holds lines shorter than this; a longer one ends the scan.
constexpr std::size_t maxLineSize = 8 << 20;
constexpr int workerCount = 8;

void collectFiles(const node& folder, std::vector<std::string>& paths) {
  for (const node& child : folder.children) {
    if (child.dir) {
      collectFiles(child, paths);
    } else {
      paths.push_back(child.path);
    }
  }
}

// The part of a file's content before the first line too long for the line
// reader. Only a file of at least 8 MiB can hold one.
std::string_view readableLines(std::string_view content) {
  if (content.size() < maxLineSize) return content;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = std::min(content.find('\n', start), content.size());
    if (end - start >= maxLineSize) return content.substr(0, start);
    start = end + 1;
  }
  return content;
}

// Gives paths to the workers one at a time and holds none back: a path is
// handed over only to a worker that is free to take it, so at most one file
// per worker is read at any moment, and a stop leaves nothing queued.
class HandOff {
 public:
  // Waits until a worker has taken `path`; false when `stop` came first.
  bool give(std::string path, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (stop.stop_requested()) return false;
    slot_ = std::move(path);
    filled_.notify_one();
    if (taken_.wait(lock, stop, [this] { return !slot_; })) return true;
    slot_.reset();
    return false;
  }

  // The next path, or nothing once the hand-off is closed.
  std::optional<std::string> take() {
    std::unique_lock lock(mu_);
    filled_.wait(lock, [this] { return slot_ || closed_; });
    std::optional<std::string> path = std::move(slot_);
    slot_.reset();
    taken_.notify_one();
    return path;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    filled_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable filled_;
  std::condition_variable_any taken_;
  std::optional<std::string> slot_;
  bool closed_ = false;
};

}  // namespace

Result<std::vector<std::string>> mdFiles(const std::string& root) {
  if (auto listed = wslFindMarkdown(root)) return std::move(*listed);
  auto tree = buildTree(root, ".");
  if (!tree) return std::move(tree).takeError();
  std::vector<std::string> paths;
  collectFiles(*tree, paths);
  return paths;
}

std::optional<searchFile> searchFileHits(const std::string& absPath, const std::string& pagePath,
                                         const LineMatcher& matcher) {
  auto status = fileStatus(absPath);
  if (!status || status->size > maxFileSize) return std::nullopt;
  auto content = readFile(absPath);
  if (!content) return std::nullopt;
  std::optional<searchFile> found;
  matcher.forEachHit(
      readableLines(*content), [&](std::int64_t line, std::string_view text, std::int64_t offset) {
        if (!found) found.emplace(searchFile{pagePath, {}});
        found->matches.push_back(searchHit{line, snippet(text, static_cast<std::size_t>(offset))});
        return found->matches.size() < maxHitsPerFile;
      });
  return found;
}

Result<std::vector<searchFile>> searchLocal(std::stop_token stop, const std::string& root,
                                            std::string_view query, bool caseSensitive) {
  auto paths = mdFiles(root);
  if (!paths) return std::move(paths).takeError();
  const LineMatcher matcher = lineMatcher(query, caseSensitive);
  HandOff handOff;
  std::mutex resultsMu;
  std::vector<searchFile> results;
  {
    std::vector<std::jthread> workers;
    // Declared after the workers, so it runs first on every way out of the
    // block: they end once the hand-off is closed, and are then joined.
    struct CloseOnExit {
      HandOff& handOff;
      ~CloseOnExit() { handOff.close(); }
    } closeOnExit{handOff};

    for (int i = 0; i < workerCount; ++i) {
      workers.emplace_back([&] {
        while (auto pagePath = handOff.take()) {
          std::string relative = *pagePath;
          std::replace(relative.begin(), relative.end(), '/', nativepath::sep);
          auto hits = searchFileHits(nativepath::join(root, relative), *pagePath, matcher);
          if (!hits) continue;
          std::lock_guard lock(resultsMu);
          results.push_back(std::move(*hits));
        }
      });
    }
    for (auto& path : *paths) {
      if (!handOff.give(std::move(path), stop)) break;
    }
  }
  if (stop.stop_requested()) return fail("búsqueda cancelada");
  return results;
}

}  // namespace twk
