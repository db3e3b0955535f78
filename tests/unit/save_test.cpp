// Saving must never lose a document: every way a save can fail half-way is
// injected here, through the system-call seam or a small file system that
// really fills up, and the old content must come out whole.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/routes/routes.h"
#include "platform/files.h"
#include "platform/posix/internal_syscalls.h"
#include "workspace/root.h"

namespace {

using namespace twk;
namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-save-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

Request post(std::string body) {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// Puts the real calls back whatever a test swapped, and keeps the copies of
// in-place saves in a data folder of the test's own.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* was = getenv("XDG_DATA_HOME");
    dataBefore = was ? std::optional<std::string>(was) : std::nullopt;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  }
  void TearDown() override {
    sys::calls() = sys::realCalls();
    if (dataBefore) {
      setenv("XDG_DATA_HOME", dataBefore->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  // What was copied aside for saves in place and not removed.
  std::vector<std::string> copiesLeft() const {
    const fs::path copies = data.path() / "tarnwick/saving";
    return fs::exists(copies) ? namesIn(copies) : std::vector<std::string>{};
  }
  Folder dir;
  Folder data;
  std::optional<std::string> dataBefore;
};

TEST_F(SaveTest, ReplacesTheFileKeepingItsModeAndCreatesNewOnes) {
  const std::string doc = dir.file("a.md");
  put(doc, "old text, longer than the new one");
  chmod(doc.c_str(), 0640);
  const ino_t before = inodeOf(doc);
  ASSERT_TRUE(saveFile(doc, "new"));
  EXPECT_EQ(contentOf(doc), "new");
  EXPECT_EQ(modeOf(doc), 0640u);
  EXPECT_NE(inodeOf(doc), before) << "written in place, not through a fresh file";

  const mode_t oldMask = umask(022);
  ASSERT_TRUE(saveFile(dir.file("b.md"), "# b\n"));
  umask(oldMask);
  EXPECT_EQ(contentOf(dir.file("b.md")), "# b\n");
  EXPECT_EQ(modeOf(dir.file("b.md")), 0644u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(SaveTest, WritesThroughLinksToTheirTargets) {
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "links");
  put(dir.file("real/doc.md"), "old");
  // A chain of two links, the first relative to a folder of its own.
  fs::create_symlink("../real/doc.md", dir.path() / "links/hop.md");
  fs::create_symlink("links/hop.md", dir.path() / "doc.md");
  ASSERT_TRUE(saveFile(dir.file("doc.md"), "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "doc.md"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "links/hop.md"));
  EXPECT_EQ(contentOf(dir.file("real/doc.md")), "new");
  EXPECT_EQ(namesIn(dir.path() / "real"), std::vector<std::string>{"doc.md"});

  // A link to a file not there yet creates it.
  fs::create_symlink("real/later.md", dir.path() / "later.md");
  ASSERT_TRUE(saveFile(dir.file("later.md"), "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "later.md"));
  EXPECT_EQ(contentOf(dir.file("real/later.md")), "made");
}

TEST_F(SaveTest, SeveralHardLinksAllSeeTheNewContent) {
  put(dir.file("a.md"), "old");
  fs::create_hard_link(dir.path() / "a.md", dir.path() / "b.md");
  ASSERT_TRUE(saveFile(dir.file("a.md"), "new"));
  EXPECT_EQ(contentOf(dir.file("b.md")), "new");
  EXPECT_EQ(inodeOf(dir.file("a.md")), inodeOf(dir.file("b.md")));
}

// Permission bits do not stop root, so the refusals are injected: a folder
// that admits no new file, and a file the user may not write, which must not
// be got round by replacing it.
TEST_F(SaveTest, RefusedFoldersAndReadOnlyFilesAreWrittenInPlace) {
  struct Case {
    const char* what;
    void (*inject)(sys::Calls&);
  } cases[] = {
      {"folder refuses new files",
       [](sys::Calls& c) {
         c.open = [](const char* path, int flags, mode_t mode) {
           if ((flags & O_EXCL) && std::strstr(path, "/.tarnwick-")) {
             errno = EACCES;
             return -1;
           }
           return sys::realCalls().open(path, flags, mode);
         };
       }},
      {"file is read-only",
       [](sys::Calls& c) {
         c.access = [](const char*, int) {
           errno = EACCES;
           return -1;
         };
       }},
  };
  for (const auto& c : cases) {
    put(dir.file("a.md"), "old text");
    const ino_t before = inodeOf(dir.file("a.md"));
    c.inject(sys::calls());
    auto saved = saveFile(dir.file("a.md"), "new");
    sys::calls() = sys::realCalls();
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(contentOf(dir.file("a.md")), "new") << c.what;
    EXPECT_EQ(inodeOf(dir.file("a.md")), before) << c.what;
  }
}

// Replacing someone else's file would make it the saver's, and a sticky
// folder refuses to let it be replaced at all: its content is written instead.
TEST_F(SaveTest, AFileThatCannotKeepItsOwnerOrBeReplacedIsWrittenInPlace) {
  struct Case {
    const char* what;
    bool othersFile;
    void (*inject)(sys::Calls&);
  } cases[] = {
      {"owner cannot be given", true,
       [](sys::Calls& c) {
         c.fchown = [](int, uid_t, gid_t) {
           errno = EPERM;
           return -1;
         };
       }},
      {"sticky folder refuses the rename", false,
       [](sys::Calls& c) {
         c.rename = [](const char*, const char*) {
           errno = EPERM;
           return -1;
         };
       }},
  };
  for (const auto& c : cases) {
    // Only root can make a file of another user's here.
    if (c.othersFile && geteuid() != 0) continue;
    const std::string doc = dir.file("a.md");
    put(doc, "old text");
    if (c.othersFile) {
      ASSERT_EQ(chown(doc.c_str(), 65534, 65534), 0);
    }
    const ino_t before = inodeOf(doc);
    c.inject(sys::calls());
    auto saved = saveFile(doc, "new");
    sys::calls() = sys::realCalls();
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(contentOf(doc), "new") << c.what;
    EXPECT_EQ(inodeOf(doc), before) << c.what;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.md"}) << c.what;
    fs::remove(doc);
  }
}

// Each step of a save failing in turn, as a full disk, a dying device or a
// rename across file systems would make it fail.
TEST_F(SaveTest, AFailureAtAnyStepLeavesTheOldContentAndNoTemporaryFile) {
  static int calls;
  struct Case {
    const char* op;
    std::string message;
    void (*inject)(sys::Calls&);
  } cases[] = {
      {"write", "no hay espacio en el disco",
       [](sys::Calls& c) {
         // Some bytes reach the disk, then it is full.
         c.write = [](int fd, const void* buf, size_t n) -> ssize_t {
           if (calls++ == 0) return sys::realCalls().write(fd, buf, std::min<size_t>(n, 5));
           errno = ENOSPC;
           return -1;
         };
       }},
      {"sync", "error de lectura o escritura en el disco",
       [](sys::Calls& c) {
         c.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"close", "no hay espacio en el disco",
       [](sys::Calls& c) {
         c.close = [](int fd) {
           sys::realCalls().close(fd);
           errno = EDQUOT;
           return -1;
         };
       }},
      {"rename", "error del sistema (EXDEV)",
       [](sys::Calls& c) {
         c.rename = [](const char*, const char*) {
           errno = EXDEV;
           return -1;
         };
       }},
  };
  const std::string doc = dir.file("a.md");
  for (const auto& c : cases) {
    put(doc, "the old content, whole");
    calls = 0;
    c.inject(sys::calls());
    auto saved = saveFile(doc, "the new content that does not make it");
    sys::calls() = sys::realCalls();
    ASSERT_FALSE(saved) << c.op;
    EXPECT_EQ(saved.error(), c.message + "; el archivo no se ha modificado") << c.op;
    EXPECT_EQ(contentOf(doc), "the old content, whole") << c.op;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.md"}) << c.op;
  }
}

// Written in place (a hard-linked file), a write that fails half-way is
// undone from the copy of the old content, which then goes. Should writing
// the old content back fail too, the copy stays, and the message names it.
TEST_F(SaveTest, AFailedWriteInPlaceGetsTheOldContentBack) {
  // The first write is the copy's, the second gets five bytes of the new
  // text in; then writes fail until `failUntil`.
  static int writes;
  static int failUntil;
  sys::calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
    const int at = writes++;
    if (at == 1) return sys::realCalls().write(fd, buf, std::min<size_t>(n, 5));
    if (at >= 2 && at < failUntil) {
      errno = EIO;
      return -1;
    }
    return sys::realCalls().write(fd, buf, n);
  };
  const std::string doc = dir.file("a.md");
  const std::string old = "the old content, whole\n";
  put(doc, old);
  fs::create_hard_link(doc, dir.path() / "b.md");

  writes = 0;
  failUntil = 3;
  auto saved = saveFile(doc, "the new content that does not make it");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "error de lectura o escritura en el disco; el archivo no se ha modificado");
  EXPECT_EQ(contentOf(doc), old);
  EXPECT_EQ(contentOf(dir.file("b.md")), old);
  EXPECT_EQ(copiesLeft(), std::vector<std::string>{});

  writes = 0;
  failUntil = 1000;
  saved = saveFile(doc, "the new content that does not make it");
  sys::calls() = sys::realCalls();
  ASSERT_FALSE(saved);
  const auto kept = copiesLeft();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with("-a.md")) << kept[0];
  const fs::path copy = data.path() / "tarnwick/saving" / kept[0];
  EXPECT_EQ(
      saved.error(),
      "error de lectura o escritura en el disco; el contenido anterior está en " + copy.string());
  EXPECT_EQ(contentOf(copy.string()), old);
  EXPECT_EQ(modeOf(copy.string()), 0600u);
  EXPECT_EQ(modeOf((data.path() / "tarnwick/saving").string()), 0700u);
}

// The replies of the handlers that save, with the disk filling up half-way.
TEST_F(SaveTest, HandlersAnswer500SayingWhyInSpanish) {
  put(dir.file("a.md"), "old document");
  fs::create_directories(dir.path() / "config/tarnwick");
  put(dir.file("config/tarnwick/settings.json"), "{\n  \"theme\": \"dark\"\n}");
  const char* configWas = getenv("XDG_CONFIG_HOME");
  const std::string configBefore = configWas ? configWas : "";
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  replaceRoot(dir.path().string());

  sys::calls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  Reply saved = handleFile(post(R"({"path": "a.md", "content": "new"})"));
  Reply stored = handleSettings(post(R"({"mode": "edit"})"));
  sys::calls() = sys::realCalls();
  if (configWas) {
    setenv("XDG_CONFIG_HOME", configBefore.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }

  EXPECT_EQ(saved.status, 500);
  EXPECT_EQ(nlohmann::json::parse(saved.body)["error"],
            "no hay espacio en el disco; el archivo no se ha modificado");
  EXPECT_EQ(contentOf(dir.file("a.md")), "old document");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.md", "config"}));
  EXPECT_EQ(stored.status, 500);
  EXPECT_EQ(contentOf(dir.file("config/tarnwick/settings.json")), "{\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(namesIn(dir.path() / "config/tarnwick"), std::vector<std::string>{"settings.json"});
}

// The same on a file system that really is full, where the machine lets the
// test mount one of its own (in a private mount namespace, so nothing stays
// mounted whatever happens to the test).
TEST_F(SaveTest, ARealFullFileSystemKeepsTheOldDocument) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tarnwick-test", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  const std::string doc = dir.file("a.md");
  const std::string old(40 * 1024, 'o');
  put(doc, old);
  ASSERT_EQ(contentOf(doc), old) << "the fixture does not fit";
  replaceRoot(dir.path().string());
  Reply saved =
      handleFile(post(R"({"path": "a.md", "content": ")" + std::string(40 * 1024, 'n') + "\"}"));
  EXPECT_EQ(saved.status, 500);
  EXPECT_EQ(nlohmann::json::parse(saved.body)["error"],
            "no hay espacio en el disco; el archivo no se ha modificado");
  EXPECT_EQ(contentOf(doc), old);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.md"});
  umount2(dir.path().c_str(), MNT_DETACH);
}

}  // namespace
