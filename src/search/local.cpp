// The local search: the Markdown files of the root, scanned on worker threads.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "search/internal.h"
#include "search/search.h"
#include "workspace/encodings.h"
#include "workspace/root.h"
#include "workspace/tree.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr std::size_t maxFileSize = 8 << 20;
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
// reader. Only a text of at least 8 MiB can hold one.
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

// The files found so far that the reply could still show. The reply keeps
// the first 1000 hits in path order, so a file is of no use once the files
// sorting before it hold more than that. Dropping such files as they come
// keeps the memory of a search bounded however many files match, and lets a
// worker pass over a file without reading it when it would be dropped anyway.
class Kept {
 public:
  // Whether a file with this sort key would be dropped. Of files with equal
  // keys, whose order the reply leaves open, a new one goes last.
  bool wouldDrop(const std::string& key) const {
    std::lock_guard lock(mu_);
    return dropped(key);
  }

  void add(std::string key, searchFile file) {
    std::lock_guard lock(mu_);
    if (dropped(key)) return;
    hits_ += static_cast<std::int64_t>(file.matches.size());
    files_.emplace(std::move(key), std::move(file));
    while (files_.size() > 1) {
      auto last = std::prev(files_.end());
      const auto lastHits = static_cast<std::int64_t>(last->second.matches.size());
      if (hits_ - lastHits <= maxHitsPerReply) break;
      hits_ -= lastHits;
      files_.erase(last);
    }
  }

  std::vector<searchFile> take() {
    std::lock_guard lock(mu_);
    std::vector<searchFile> files;
    for (auto& [key, file] : files_) files.push_back(std::move(file));
    return files;
  }

 private:
  // Every file but the last holds at most 1000 hits between them, so only a
  // key at or after the last one can have more before it.
  bool dropped(const std::string& key) const {
    return hits_ > maxHitsPerReply && key >= files_.rbegin()->first;
  }

  mutable std::mutex mu_;
  std::multimap<std::string, searchFile> files_;  // by sort key
  std::int64_t hits_ = 0;
};

}  // namespace

Result<std::vector<std::string>> mdFiles(const std::string& root) {
  if (auto listed = wslFindMarkdown(root, skipDirs)) return std::move(*listed);
  auto tree = buildTree(root, ".");
  if (!tree) return std::move(tree).takeError();
  std::vector<std::string> paths;
  collectFiles(*tree, paths);
  return paths;
}

std::optional<searchFile> searchFileHits(const std::string& absPath, const std::string& pagePath,
                                         const LineMatcher& matcher) {
  // Kept by each worker from one file to the next.
  thread_local std::string content;
  if (!readFileUpTo(absPath, content, maxFileSize)) return std::nullopt;
  // Matched as the page shows it. Text in UTF-8, the common case, keeps its
  // buffer; another encoding gives one of up to three times the file's size.
  auto document = decodeDocument(std::move(content));
  if (!document) return std::nullopt;
  content = std::move(document->text);
  std::optional<searchFile> found;
  matcher.forEachHit(
      readableLines(content), [&](std::int64_t line, std::string_view text, std::int64_t offset) {
        if (!found) found.emplace(searchFile{pagePath, {}});
        found->matches.push_back(searchHit{line, snippet(text, static_cast<std::size_t>(offset))});
        return found->matches.size() < maxHitsPerFile;
      });
  return found;
}

Result<std::vector<searchFile>> searchLocal(std::stop_token stop, const std::string& root,
                                            std::string_view query, bool caseSensitive) {
  auto listed = mdFiles(root);
  if (!listed) return std::move(listed).takeError();
  const std::vector<std::string>& paths = *listed;
  const LineMatcher matcher = lineMatcher(query, caseSensitive);
  Kept kept;
  // Each worker takes the next path of the list when it is free, so nothing
  // waits in a queue and a stop hands out no further path; files already
  // taken are searched to their end.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (!stop.stop_requested()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      std::string key = toLowerSimple(paths[i]);
      if (kept.wouldDrop(key)) continue;
      std::string relative = paths[i];
      std::replace(relative.begin(), relative.end(), '/', nativepath::sep);
      auto hits = searchFileHits(nativepath::join(root, relative), paths[i], matcher);
      if (hits) kept.add(std::move(key), std::move(*hits));
    }
  };
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < workerCount; ++i) workers.emplace_back(work);
  }
  if (stop.stop_requested()) return fail("búsqueda cancelada");
  return kept.take();
}

}  // namespace twk
