// The Markdown tree below the root, and opening a folder.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "workspace/internal.h"
#include "workspace/internal_order.h"
#include "workspace/root.h"
#include "workspace/tree.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr int walkLimit = 16;

// Bounds the sub-folder walks running in the background at one moment,
// across every tree request and search of the process. Slots are only ever
// taken without waiting, so a walk never blocks on them and walks nested in
// walks cannot deadlock.
std::counting_semaphore<walkLimit> walkSlots{walkLimit};

// The threads the background walks run on. A walk holds its slot until it
// ends, so no more walks are ever queued or running than there are threads:
// a posted walk starts at once, without the cost of a new thread per folder.
boost::asio::thread_pool& walkPool() {
  static boost::asio::thread_pool pool(walkLimit);
  return pool;
}

// Counts the background walks one folder started, so it can wait for them.
class WalkGroup {
 public:
  void started() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  // Signals under the lock: the waiting walk cannot return, and destroy the
  // group, before this call is done with it.
  void finished() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
};

// A sub-folder waiting to be walked; `keep` says whether the walk left a
// node worth listing. Each slot is written by one walk only.
struct Pending {
  node folder;
  bool keep = false;
};

std::string childPagePath(const std::string& parent, const std::string& name) {
  return parent == "." ? name : parent + "/" + name;
}

// Cheaper than a join: the folder is clean and the name one element.
std::string childAbsPath(const std::string& folder, const std::string& name) {
  return folder.ends_with(nativepath::sep) ? folder + name : folder + nativepath::sep + name;
}

Result<node> walkFolder(const std::string& absPath, std::string pagePath, std::string name);

void walkPending(const std::string& absPath, Pending& pending) {
  auto walked = walkFolder(absPath, std::move(pending.folder.path), std::move(pending.folder.name));
  if (walked && !walked->children.empty()) {
    pending.folder = std::move(*walked);
    pending.keep = true;
  }
}

Result<node> walkFolder(const std::string& absPath, std::string pagePath, std::string name) {
  auto entries = listFolder(absPath);
  if (!entries) return std::move(entries).takeError();

  node folder{std::move(name), std::move(pagePath), true, {}};
  std::vector<node> files;
  std::vector<Pending> subfolders;
  for (auto& entry : *entries) {
    if (entry.name.starts_with('.')) continue;
    if (entry.kind == EntryKind::folder) {
      if (isSkipDir(entry.name)) continue;
      std::string path = childPagePath(folder.path, entry.name);
      subfolders.push_back({node{std::move(entry.name), std::move(path), true, {}}});
      continue;
    }
    if (!isMarkdown(entry.name)) continue;
    if (entry.kind == EntryKind::link) {
      // Only a link to something other than a folder stands for a document.
      auto target = fileStatus(childAbsPath(absPath, entry.name));
      if (!target || target->kind == FileKind::missing || target->kind == FileKind::folder) {
        continue;
      }
    }
    std::string path = childPagePath(folder.path, entry.name);
    files.push_back(node{std::move(entry.name), std::move(path), false, {}});
  }

  WalkGroup group;
  for (auto& pending : subfolders) {
    std::string subPath = childAbsPath(absPath, pending.folder.name);
    if (!walkSlots.try_acquire()) {
      walkPending(subPath, pending);
      continue;
    }
    group.started();
    boost::asio::post(walkPool(), [subPath = std::move(subPath), &pending, &group] {
      walkPending(subPath, pending);
      walkSlots.release();
      group.finished();
    });
  }
  group.wait();

  std::vector<node> kept;
  for (auto& pending : subfolders) {
    if (pending.keep) kept.push_back(std::move(pending.folder));
  }
  sortNodes(kept);
  sortNodes(files);
  folder.children = std::move(kept);
  folder.children.insert(folder.children.end(), std::make_move_iterator(files.begin()),
                         std::make_move_iterator(files.end()));
  return folder;
}

// A folder under construction while a path list is assembled: files go
// straight into the node, sub-folders wait here until the whole list is in.
struct Assembly {
  node folder;
  std::vector<Assembly*> subfolders;
};

node finishAssembly(Assembly& a) {
  std::vector<node> folders;
  for (Assembly* sub : a.subfolders) folders.push_back(finishAssembly(*sub));
  sortNodes(folders);
  sortNodes(a.folder.children);
  folders.insert(folders.end(), std::make_move_iterator(a.folder.children.begin()),
                 std::make_move_iterator(a.folder.children.end()));
  a.folder.children = std::move(folders);
  return std::move(a.folder);
}

}  // namespace

Result<node> buildTree(const std::string& root, const std::string& relFolder) {
  std::string absPath = nativepath::join(root, relFolder);
  std::string pagePath = relFolder;
  std::replace(pagePath.begin(), pagePath.end(), nativepath::sep, '/');
  std::string name = nativepath::base(absPath);
  return walkFolder(absPath, std::move(pagePath), std::move(name));
}

void sortNodes(std::vector<node>& nodes) {
  sortByFoldedName(nodes, [](const node& n) -> const std::string& { return n.name; });
}

node treeFromPaths(std::string rootName, const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::unique_ptr<Assembly>> folders;
  auto enter = [&](const std::string& path, node folder) {
    auto made = std::make_unique<Assembly>(Assembly{std::move(folder), {}});
    Assembly* raw = made.get();
    folders.emplace(path, std::move(made));
    return raw;
  };
  Assembly* root = enter("", node{std::move(rootName), ".", true, {}});

  // Finds or makes the folder of a folder path, and every folder above it.
  auto folderFor = [&](auto& self, const std::string& path) -> Assembly* {
    if (auto it = folders.find(path); it != folders.end()) return it->second.get();
    const std::size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Assembly* made = enter(path, node{std::move(name), path, true, {}});
    self(self, parentPath)->subfolders.push_back(made);
    return made;
  };

  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    folderFor(folderFor, folderPath)
        ->folder.children.push_back(node{std::move(name), path, false, {}});
  }
  return finishAssembly(*root);
}

std::string rootNodeName(std::string_view root, PathFlavour flavour) {
  std::string name = flavour == PathFlavour::windows ? winpath::base(root) : posixpath::base(root);
  // The top of a distribution's share is better known by the distribution.
  if (auto wsl = wslSplit(root); wsl && wsl->linuxPath == "/") name = wsl->distro;
  return name;
}

namespace {

Result<std::string> absoluteOf(const std::string& path) {
  // An absolute path needs no working folder, which may be gone.
  if (nativepath::isAbs(path)) return nativepath::clean(path);
  const std::string cwd = currentFolder();
  if (cwd.empty()) return fail(ErrorKind::badRequest, "no se puede leer la carpeta actual");
  return nativepath::abs(path, cwd);
}

}  // namespace

Result<std::string> absoluteFolderPath(std::string_view typed) {
  auto path = absoluteOf(wslArg(typed));
  // What is opened is the cleaned path: "x\con\.." is x itself.
  if (!path) return path;
  if (auto named = refuseDevices(*path, nativeFlavour); !named) return std::move(named).takeError();
  return path;
}

Result<node> rootTree(const std::string& root) {
  // Inside WSL one listing run in the distribution beats walking its share;
  // should it fail, for whatever reason, the share is walked after all.
  auto listed = wslFindMarkdown(root, skipDirs);
  auto tree = listed ? Result<node>(treeFromPaths("", *listed)) : buildTree(root, ".");
  if (tree) tree->name = rootNodeName(root, nativeFlavour);
  return tree;
}

Result<std::string> openFolder(std::string_view typed) {
  auto path = absoluteFolderPath(typed);
  if (!path) return path;
  auto status = fileStatus(*path);
  if (!status || status->kind != FileKind::folder) {
    return fail(ErrorKind::badRequest, "no es una carpeta válida: " + *path);
  }
  replaceRoot(*path);
  return path;
}

}  // namespace twk
