// Faults of the disk and the file system under the real program: a disk that
// is full, documents that change between the tree and the open, folders the
// program may not read.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// ---- A full disk ----

// Documents and settings on a file system with no room left: every save
// fails saying so and leaves the old content whole, with no temporary file
// beside it.
TEST(FullDisk, SavesFailSayingSoAndKeepTheOldContent) {
  TempDir disk;
  SmallFileSystem small(disk.path(), "256k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small.why();
  const fs::path root = disk.path() / "notas";
  const fs::path settings = disk.path() / "config/tarnwick/settings.json";
  disk.write("notas/a.md", "old document");
  disk.write("config/tarnwick/settings.json", "{\n  \"theme\": \"dark\"\n}");
  Served s(root, {}, {"XDG_CONFIG_HOME=" + (disk.path() / "config").string()});
  small.fill();
  const auto before = snapshot(disk.path());

  struct Case {
    std::string method, target, body, error;
  } cases[] = {
      {"POST", "/api/settings", R"({"mode": "edit"})",
       "no se pudieron guardar las preferencias en " + settings.string() +
           ": no hay espacio en el disco; el archivo no se ha modificado"},
      {"POST", "/api/file", R"({"path": "a.md", "content": "new document"})",
       "no hay espacio en el disco; el archivo no se ha modificado"},
      {"PUT", "/api/file", R"({"path": "nuevo"})",
       "no hay espacio en el disco; el archivo no se ha creado"},
  };
  for (const auto& c : cases) {
    auto r = call(s.port, c.method, c.target, c.body);
    EXPECT_EQ(r.status, 500) << c.method << " " << c.target << ": " << r.text;
    EXPECT_EQ(errorOf(r), c.error) << c.target;
  }
  EXPECT_EQ(snapshot(disk.path()), before);
  auto stored = call(s.port, "GET", "/api/settings");
  EXPECT_EQ(stored.text, "{\"theme\":\"dark\"}\n");
}

// ---- Documents that change between the tree and the open ----

TEST(ChangedUnderfoot, DocumentsReplacedAfterTheTreeGiveTheirErrorsAndWriteNothingAstray) {
  TempDir root, outside;
  for (auto name : {"borrado.md", "otro.md", "carpeta.md", "enlace.md", "enlace-carpeta.md",
                    "tuberia.md", "cero.md", "enchufe.md"}) {
    root.write(name, "listed");
  }
  outside.write("fuera.md", "outside file");
  outside.write("dir/keep.md", "outside folder");
  Served s(root.path());
  auto tree = call(s.port, "GET", "/api/tree");
  ASSERT_EQ(tree.body["tree"]["children"].size(), 8u) << tree.text;

  const fs::path doc = root.path();
  fs::remove(doc / "borrado.md");
  root.write("otro.md", "replaced");
  fs::remove(doc / "carpeta.md");
  root.write("carpeta.md/inside.md", "kept");
  fs::remove(doc / "enlace.md");
  fs::create_symlink(outside.path() / "fuera.md", doc / "enlace.md");
  fs::remove(doc / "enlace-carpeta.md");
  fs::create_symlink(outside.path() / "dir", doc / "enlace-carpeta.md");
  fs::remove(doc / "tuberia.md");
  ASSERT_EQ(mkfifo((doc / "tuberia.md").c_str(), 0644), 0);
  fs::remove(doc / "cero.md");
  fs::create_symlink("/dev/zero", doc / "cero.md");
  fs::remove(doc / "enchufe.md");
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (doc / "enchufe.md").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string missing = "No such file or directory";
  const std::string notRegular =
      ": no es un archivo normal (es un dispositivo, una tubería o un socket)";
  const auto refused = [&](const char* op, const char* name) {
    return op + (" " + (doc / name).string()) + notRegular;
  };
  struct Case {
    std::string name;
    int getStatus;
    std::string getAnswer;  // the content, or the error's message
    int rawStatus;
    int saveStatus;
    std::string saveError;
  } cases[] = {
      {"borrado.md", 404, "open " + (doc / "borrado.md").string() + ": " + missing, 404, 200, ""},
      {"otro.md", 200, "replaced", 200, 200, ""},
      {"carpeta.md", 404, "read " + (doc / "carpeta.md").string() + ": Is a directory", 404, 500,
       "es una carpeta; el archivo no se ha modificado"},
      // A link is the user's way to keep a document elsewhere: the tree
      // lists it, and it is read and written through to its target.
      {"enlace.md", 200, "outside file", 200, 200, ""},
      {"enlace-carpeta.md", 404,
       "read " + (doc / "enlace-carpeta.md").string() + ": Is a directory", 404, 500,
       "es una carpeta; el archivo no se ha modificado"},
      // Only regular files are documents: a named pipe would hold the request
      // until a writer came, and a device behind a link takes whatever is
      // written to it. None of them is opened for writing.
      {"tuberia.md", 404, refused("read", "tuberia.md"), 400, 400, refused("write", "tuberia.md")},
      {"cero.md", 404, refused("read", "cero.md"), 400, 400, refused("write", "cero.md")},
      {"enchufe.md", 404, refused("read", "enchufe.md"), 400, 400, refused("write", "enchufe.md")},
  };
  for (const auto& c : cases) {
    auto opened = call(s.port, "GET", "/api/file?path=" + c.name);
    EXPECT_EQ(opened.status, c.getStatus) << c.name << ": " << opened.text;
    EXPECT_EQ(opened.status == 200 ? opened.body["content"].get<std::string>() : errorOf(opened),
              c.getAnswer)
        << c.name;
    EXPECT_EQ(request(s.port, "GET", "/raw/" + c.name).status, c.rawStatus) << c.name;
    auto saved = post(s.port, "/api/file", {{"path", c.name}, {"content", "saved"}});
    EXPECT_EQ(saved.status, c.saveStatus) << c.name << ": " << saved.text;
    EXPECT_EQ(errorOf(saved), c.saveError) << c.name;
  }

  EXPECT_EQ(snapshot(root.path()),
            (std::map<std::string, std::string>{
                {"borrado.md", "saved"},
                {"otro.md", "saved"},
                {"carpeta.md", "/"},
                {"carpeta.md/inside.md", "kept"},
                {"enlace.md", "-> " + (outside.path() / "fuera.md").string()},
                {"enlace-carpeta.md", "-> " + (outside.path() / "dir").string()},
                {"tuberia.md", "|"},
                {"cero.md", "-> /dev/zero"},
                {"enchufe.md", "="},
            }));
  close(listening);
  EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{
                                          {"fuera.md", "saved"},
                                          {"dir", "/"},
                                          {"dir/keep.md", "outside folder"},
                                      }));
}

// ---- Someone else's shared file ----

// A group-writable file of another user, saved by the program running as an
// unprivileged user: in a folder of the saver's own and in a sticky folder.
// The file keeps its owner and group, and the save succeeds.
TEST(SharedFile, SavingKeepsTheOwnerAndGroupEvenInAStickyFolder) {
  auto account = unprivilegedAccount();
  if (!account) GTEST_SKIP() << "needs root, to make a file of another user's";
  TempDir root;
  root.write("propia/a.md", "antes\n");
  root.write("pegajosa/a.md", "antes\n");
  handOver(root.path(), *account);
  const fs::path sticky = root.path() / "pegajosa";
  ASSERT_EQ(chown(sticky.c_str(), 0, 0), 0);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  Served s(root.path(), {}, {}, account);
  for (const char* name : {"propia/a.md", "pegajosa/a.md"}) {
    const fs::path file = root.path() / name;
    ASSERT_EQ(chown(file.c_str(), 0, account->gid), 0);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    auto r = post(s.port, "/api/file", {{"path", name}, {"content", "después\n"}});
    EXPECT_EQ(r.status, 200) << name << ": " << r.text;
    EXPECT_EQ(contentOf(file), "después\n") << name;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << name;
    EXPECT_EQ(st.st_gid, account->gid) << name;
  }
}

// ---- Folders the program may not read ----

// A root holding a folder the program may not read. As root, permission bits
// would stop nothing: the program then runs as an unprivileged user that
// owns the fixture.
struct ClosedFolder {
  TempDir root;
  std::optional<Account> account = unprivilegedAccount();
  ClosedFolder() {
    root.write("abierta/a.md", "palabra\n");
    root.write("cerrada/b.md", "palabra\n");
    root.write("c.md", "palabra\n");
    if (account) handOver(root.path(), *account);
    fs::permissions(root.path() / "cerrada", fs::perms::none);
  }
  // An unprivileged test could not clear the folders away otherwise.
  ~ClosedFolder() {
    for (const fs::path& p : {root.path(), root.path() / "cerrada"}) {
      fs::permissions(p, fs::perms::owner_all);
    }
  }
  Served serve() { return Served(root.path(), {}, {}, account); }
};

TEST(UnreadableFolder, TheTreeAndTheSearchGiveTheRest) {
  ClosedFolder x;
  Served s = x.serve();
  auto tree = call(s.port, "GET", "/api/tree");
  ASSERT_EQ(tree.status, 200) << tree.text;
  std::vector<std::string> paths;
  for (const auto& n : tree.body["tree"]["children"]) paths.push_back(n["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"abierta", "c.md"}));

  auto found = call(s.port, "GET", "/api/search?q=palabra");
  ASSERT_EQ(found.status, 200) << found.text;
  paths.clear();
  for (const auto& f : found.body["results"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"abierta/a.md", "c.md"}));
}

TEST(UnreadableFolder, ARawFileThatMayNotBeReadIsForbiddenAndUnnamed) {
  ClosedFolder x;
  Served s = x.serve();
  fs::permissions(x.root.path() / "c.md", fs::perms::none);
  auto r = request(s.port, "GET", "/raw/c.md");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "sin permiso para leer el archivo\n");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
}

TEST(UnreadableFolder, AnUnreadableRootIsTheSystemsMessage) {
  ClosedFolder x;
  Served s = x.serve();
  fs::permissions(x.root.path(), fs::perms::none);
  const std::string denied = "open " + x.root.path().string() + ": " + std::strerror(EACCES);
  for (auto target : {"/api/tree", "/api/search?q=palabra"}) {
    auto r = call(s.port, "GET", target);
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(errorOf(r), denied) << target;
  }
}

}  // namespace
}  // namespace twk::test
