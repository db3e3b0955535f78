// File access on Windows: UTF-16 names, the safe save and its exceptions,
// listings, status queries and the places of the user.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/random.h"
#include "platform/win32/internal_syscalls.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end())).wstring();
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = makeTempFolder("tarnwick-files-");
    ASSERT_TRUE(made) << made.error();
    dir_ = *made;
  }
  void TearDown() override {
    removeTree(dir_);
    EXPECT_EQ(GetFileAttributesW(wide(dir_).c_str()), INVALID_FILE_ATTRIBUTES);
  }
  std::string at(const std::string& name) const { return winpath::join(dir_, name); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    auto listed = listFolder(dir_);
    if (listed) {
      for (auto& e : *listed) out.insert(e.name);
    }
    return out;
  }
  std::string content(const std::string& name) const {
    auto read = readFile(at(name));
    return read ? *read : "<" + read.error() + ">";
  }

  std::string dir_;
};

TEST_F(Folder, SaveCreatesAndReplacesKeepingAttributes) {
  const std::string name = "Año ñandú 📝.md";
  ASSERT_TRUE(saveFile(at(name), "uno"));
  EXPECT_EQ(content(name), "uno");
  SetFileAttributesW(wide(at(name)).c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(saveFile(at(name), "dos, más largo"));
  EXPECT_EQ(content(name), "dos, más largo");
  EXPECT_TRUE(GetFileAttributesW(wide(at(name)).c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(names(), std::set<std::string>{name});  // no temporary file left
}

TEST_F(Folder, HardLinksAndReadOnlyFilesAreWrittenInPlace) {
  ASSERT_TRUE(saveFile(at("a.md"), "viejo"));
  ASSERT_TRUE(CreateHardLinkW(wide(at("b.md")).c_str(), wide(at("a.md")).c_str(), nullptr));
  ASSERT_TRUE(saveFile(at("a.md"), "nuevo"));
  EXPECT_EQ(content("b.md"), "nuevo");

  // Replacing would get round the attribute. Windows then refuses the
  // write; Wine running as root lets it through, in place all the same.
  ASSERT_TRUE(saveFile(at("r.md"), "protegido"));
  SetFileAttributesW(wide(at("r.md")).c_str(), FILE_ATTRIBUTE_READONLY);
  auto saved = saveFile(at("r.md"), "cambiado");
  EXPECT_TRUE(GetFileAttributesW(wide(at("r.md")).c_str()) & FILE_ATTRIBUTE_READONLY);
  if (!saved) {
    EXPECT_EQ(saved.error(),
              "sin permiso para escribir el archivo; el archivo no se ha modificado");
    EXPECT_EQ(saved.kind(), ErrorKind::forbidden);
    EXPECT_EQ(content("r.md"), "protegido");
  }
  SetFileAttributesW(wide(at("r.md")).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(names(), (std::set<std::string>{"a.md", "b.md", "r.md"}));
}

// A viewer that keeps the document open, letting others write but not
// replace it, still sees the save.
TEST_F(Folder, ATargetHeldOpenAgainstReplacingIsWrittenInPlace) {
  ASSERT_TRUE(saveFile(at("a.md"), "viejo"));
  HANDLE viewer =
      CreateFileW(wide(at("a.md")).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  auto saved = saveFile(at("a.md"), "nuevo");
  CloseHandle(viewer);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(content("a.md"), "nuevo");
  // Ours, that is: Wine's own ReplaceFileW leaves a file of its own behind.
  for (const auto& name : names()) EXPECT_FALSE(name.starts_with(".tarnwick-")) << name;
}

// How the stand-ins below fail: with which error, and whether they remove
// the file being replaced first. Set by each test before it saves.
struct Refusal {
  DWORD error = 0;
  bool removesTarget = false;
};
Refusal replaceRefusal;
Refusal moveRefusal;
// Opens of this path for writing fail as the user's rights would.
std::wstring unwritable;
// The writes of a save, counted: the first is the copy's of the old
// content, the second gets five bytes of the new one in, and those after it
// fail with `error` until the one numbered `failUntil`.
struct FailingWrites {
  DWORD error = 0;
  int failUntil = 0;
  int count = 0;
};
FailingWrites writes;

BOOL WINAPI refusingReplace(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  if (replaceRefusal.removesTarget) DeleteFileW(replaced);
  SetLastError(replaceRefusal.error);
  return FALSE;
}

BOOL WINAPI refusingMove(LPCWSTR, LPCWSTR to, DWORD) {
  if (moveRefusal.removesTarget) DeleteFileW(to);
  SetLastError(moveRefusal.error);
  return FALSE;
}

BOOL WINAPI failingWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
  const int n = writes.count++;
  if (n == 1)
    return winsys::realCalls().WriteFile(file, data, std::min<DWORD>(size, 5), written, at);
  if (n >= 2 && n < writes.failUntil) {
    SetLastError(writes.error);
    return FALSE;
  }
  return winsys::realCalls().WriteFile(file, data, size, written, at);
}

HANDLE WINAPI refusingCreate(LPCWSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE model) {
  if (name == unwritable && (access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return winsys::realCalls().CreateFileW(name, access, share, security, disposition, flags, model);
}

// The real calls and no refusals again when it goes, whatever a test swapped
// and however it ended.
struct RealCallsBack {
  RealCallsBack() = default;
  RealCallsBack(const RealCallsBack&) = delete;
  RealCallsBack& operator=(const RealCallsBack&) = delete;
  ~RealCallsBack() {
    winsys::calls() = winsys::realCalls();
    replaceRefusal = {};
    moveRefusal = {};
    unwritable.clear();
    writes = {};
  }
};

// Saves where the system will not replace the document.
class SaveFallback : public Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    ASSERT_TRUE(saveFile(at("a.md"), "viejo"));
    SetFileAttributesW(wide(at("a.md")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    idBefore_ = fileId("a.md");
  }
  // The file behind the name: the same after a write in place, another one
  // after a rename over it.
  std::uint64_t fileId(const std::string& name) const {
    HANDLE file = CreateFileW(wide(at(name)).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
  }
  bool hidden(const std::string& name) const {
    const DWORD attributes = GetFileAttributesW(wide(at(name)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
  }

  std::uint64_t idBefore_ = 0;
  RealCallsBack restore_;
};

// The 9P shares of WSL cannot replace a file; a user without the right to
// delete the document is refused; a viewer may hold it against replacing.
// Renaming over the target does the job where the system allows it.
TEST_F(SaveFallback, ReplaceRefusedRenamesOverTheTarget) {
  winsys::calls().ReplaceFileW = refusingReplace;
  for (DWORD error : {ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION, ERROR_ACCESS_DENIED,
                      ERROR_SHARING_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED}) {
    SCOPED_TRACE(error);
    replaceRefusal.error = error;
    const std::string text = "nuevo " + std::to_string(error);
    const std::uint64_t before = fileId("a.md");
    auto saved = saveFile(at("a.md"), text);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(content("a.md"), text);
    EXPECT_NE(fileId("a.md"), before) << "written in place, not renamed over";
    EXPECT_TRUE(hidden("a.md"));
    EXPECT_EQ(names(), std::set<std::string>{"a.md"});
  }
}

TEST_F(SaveFallback, RenameRefusedTooWritesInPlace) {
  winsys::calls().ReplaceFileW = refusingReplace;
  winsys::calls().MoveFileExW = refusingMove;
  replaceRefusal.error = ERROR_ACCESS_DENIED;
  moveRefusal.error = ERROR_ACCESS_DENIED;
  auto saved = saveFile(at("a.md"), "nuevo");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(content("a.md"), "nuevo");
  EXPECT_EQ(fileId("a.md"), idBefore_);
  EXPECT_TRUE(hidden("a.md"));
  EXPECT_EQ(names(), std::set<std::string>{"a.md"});
}

TEST_F(SaveFallback, NoWayToWriteKeepsTheOldContentAndSaysSo) {
  winsys::calls().ReplaceFileW = refusingReplace;
  winsys::calls().MoveFileExW = refusingMove;
  winsys::calls().CreateFileW = refusingCreate;
  replaceRefusal.error = ERROR_NOT_SUPPORTED;
  moveRefusal.error = ERROR_ACCESS_DENIED;
  unwritable = wide(at("a.md"));
  auto saved = saveFile(at("a.md"), "nuevo");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "sin permiso para escribir el archivo; el archivo no se ha modificado");
  EXPECT_EQ(saved.kind(), ErrorKind::forbidden);
  EXPECT_EQ(content("a.md"), "viejo");
  EXPECT_EQ(names(), std::set<std::string>{"a.md"});
}

// A failed replace or rename that takes the target with it leaves the new
// content only in the temporary file: it is moved into place, or kept and
// named in the error.
TEST_F(SaveFallback, TargetGoneTheTemporaryFileIsTheOnlyCopy) {
  const struct {
    const char* what;
    Refusal replace;
    std::optional<Refusal> move;  // none: the real call
  } cases[] = {
      {"replace drops the target, rename works", {ERROR_UNABLE_TO_MOVE_REPLACEMENT, true}, {}},
      {"replace drops the target, rename fails",
       {ERROR_UNABLE_TO_MOVE_REPLACEMENT, true},
       Refusal{ERROR_ACCESS_DENIED, false}},
      {"replace unsupported, rename drops the target",
       {ERROR_NOT_SUPPORTED, false},
       Refusal{ERROR_ACCESS_DENIED, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(saveFile(at("a.md"), "viejo"));
    auto saved = [&] {
      RealCallsBack restore;
      winsys::calls().ReplaceFileW = refusingReplace;
      replaceRefusal = c.replace;
      if (c.move) {
        winsys::calls().MoveFileExW = refusingMove;
        moveRefusal = *c.move;
      }
      return saveFile(at("a.md"), "nuevo");
    }();
    if (!c.move) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(content("a.md"), "nuevo");
      EXPECT_EQ(names(), std::set<std::string>{"a.md"});
      continue;
    }
    ASSERT_FALSE(saved);
    const std::string marker = "; el contenido nuevo quedó en ";
    const auto named = saved.error().find(marker);
    ASSERT_NE(named, std::string::npos) << saved.error();
    EXPECT_TRUE(saved.error().starts_with("sin permiso para escribir el archivo; "))
        << saved.error();
    const std::string kept = saved.error().substr(named + marker.size());
    EXPECT_EQ(winpath::dir(kept), dir_);
    auto held = readFile(kept);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(*held, "nuevo");
    ASSERT_TRUE(DeleteFileW(wide(kept).c_str()));
    EXPECT_TRUE(names().empty());  // that one and no other
  }
}

// Saves in place keep the old content in a folder of the user's local data
// meanwhile: here one of the test's own.
class SaveInPlace : public Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    auto made = makeTempFolder("tarnwick-data-");
    ASSERT_TRUE(made) << made.error();
    data_ = *made;
    dataBefore_ = environmentValue("LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", wide(data_).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"LOCALAPPDATA",
                            dataBefore_.empty() ? nullptr : wide(dataBefore_).c_str());
    removeTree(data_);
    Folder::TearDown();
  }
  std::string copies() const { return winpath::join(data_, "tarnwick\\saving"); }
  // What was copied aside for saves in place and not removed.
  std::vector<std::string> copiesLeft() const {
    std::vector<std::string> out;
    if (auto listed = listFolder(copies())) {
      for (auto& e : *listed) out.push_back(e.name);
    }
    return out;
  }

  std::string data_;
  std::string dataBefore_;
  RealCallsBack restore_;
};

// Written in place (a hard-linked file), a write that fails half-way is
// undone from the copy of the old content, which then goes. Should writing
// the old content back fail too, the copy stays, and the message names it.
TEST_F(SaveInPlace, AFailedWriteGetsTheOldContentBack) {
  const std::string old = "el contenido anterior, entero\n";
  const std::string longer = "el contenido nuevo, que no llega a entrar entero";
  const std::string shorter = "nuevo, más corto";
  const struct {
    const char* what;
    const std::string& text;
    DWORD error;
    bool backFails;  // writing the old content back fails too
    const char* reason;
  } cases[] = {
      {"disk full, longer text", longer, ERROR_DISK_FULL, false, "no hay espacio en el disco"},
      {"disk full, shorter text", shorter, ERROR_HANDLE_DISK_FULL, false,
       "no hay espacio en el disco"},
      {"an error of no cause of its own", longer, ERROR_NETNAME_DELETED, false,
       "error del sistema (código 64)"},
      {"the disk fails for good", longer, ERROR_IO_DEVICE, true,
       "error de lectura o escritura en el disco"},
  };
  ASSERT_TRUE(saveFile(at("a.md"), old));
  ASSERT_TRUE(CreateHardLinkW(wide(at("b.md")).c_str(), wide(at("a.md")).c_str(), nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(saveFile(at("a.md"), old));
    auto saved = [&] {
      RealCallsBack restore;
      winsys::calls().WriteFile = failingWrite;
      writes = {c.error, c.backFails ? 1000 : 3, 0};
      return saveFile(at("a.md"), c.text);
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.kind(), ErrorKind::internal);
    if (!c.backFails) {
      EXPECT_EQ(saved.error(), std::string(c.reason) + "; el archivo no se ha modificado");
      EXPECT_EQ(content("a.md"), old);
      EXPECT_EQ(content("b.md"), old);
      EXPECT_TRUE(copiesLeft().empty());
      continue;
    }
    const auto kept = copiesLeft();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with("-a.md")) << kept[0];
    const std::string copy = winpath::join(copies(), kept[0]);
    EXPECT_EQ(saved.error(), std::string(c.reason) + "; el contenido anterior está en " + copy);
    auto held = readFile(copy);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(*held, old);
    ASSERT_TRUE(removeFile(copy));
  }
  ASSERT_TRUE(saveFile(at("a.md"), shorter));
  EXPECT_EQ(content("b.md"), shorter);
  EXPECT_TRUE(copiesLeft().empty());
  EXPECT_EQ(names(), (std::set<std::string>{"a.md", "b.md"}));
}

// Said in Spanish, without the system's own text, which is in the language
// of the system and names the path.
TEST_F(Folder, SavesThatCannotBeginSayWhy) {
  ASSERT_TRUE(makeFolders(at("carpeta")));
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {at("nada\\a.md"), "la carpeta del archivo no existe; el archivo no se ha creado"},
      {at("carpeta"), "es una carpeta; el archivo no se ha modificado"},
      {at(std::string("a\0b.md", 6)),
       "el nombre del archivo no es válido; el archivo no se ha creado"},
  };
  for (const auto& c : cases) {
    auto saved = saveFile(c.path, "x");
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(saved.kind(), ErrorKind::internal);
  }
  EXPECT_EQ(names(), std::set<std::string>{"carpeta"});
}

TEST_F(Folder, ListingReportsKindsAndFailures) {
  ASSERT_TRUE(makeFolders(at("sub\\deeper")));
  ASSERT_TRUE(makeFolders(at("sub\\deeper")));  // already there: fine
  ASSERT_TRUE(saveFile(at("a.md"), ""));
  auto listed = listFolder(dir_);
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::pair<std::string, EntryKind>> seen;
  for (auto& e : *listed) seen.insert({e.name, e.kind});
  EXPECT_EQ(seen, (std::set<std::pair<std::string, EntryKind>>{{"a.md", EntryKind::file},
                                                               {"sub", EntryKind::folder}}));
  auto empty = listFolder(at("sub\\deeper"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  for (auto bad : {at("missing"), at("a.md"), at(std::string("a\0b", 3))}) {
    auto failed = listFolder(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(failed.error().starts_with("open " + bad + ": ")) << failed.error();
  }
}

TEST_F(Folder, StatusAndReads) {
  ASSERT_TRUE(saveFile(at("a.md"), "hola"));
  auto file = fileStatus(at("a.md"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->kind, FileKind::file);
  EXPECT_EQ(file->size, 4);
  EXPECT_GT(file->modTime, 1600000000);
  auto folder = fileStatus(dir_);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->kind, FileKind::folder);
  for (auto missing : {at("nada.md"), at("nada\\x.md"), at("a.md\\x"), at(std::string("a\0", 2))}) {
    auto status = fileStatus(missing);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->kind, FileKind::missing) << missing;
  }

  EXPECT_FALSE(readFile(dir_));
  EXPECT_FALSE(readFile(at("nada.md")));
  std::string buffer;
  ASSERT_TRUE(readFileUpTo(at("a.md"), buffer, 4));
  EXPECT_EQ(buffer, "hola");
  EXPECT_FALSE(readFileUpTo(at("a.md"), buffer, 3));
}

TEST(Places, TheUsersFoldersFromTheEnvironment) {
  EXPECT_TRUE(winpath::isAbs(currentFolder())) << currentFolder();
  EXPECT_TRUE(winpath::isAbs(tempFolder())) << tempFolder();
  EXPECT_FALSE(tempFolder().ends_with('\\'));
  SetEnvironmentVariableW(L"APPDATA", L"C:\\Datos\\Itinerante ñ");
  EXPECT_EQ(settingsBaseFolder(), "C:\\Datos\\Itinerante ñ");
  EXPECT_FALSE(homeFolder().empty());
  EXPECT_FALSE(localDataBaseFolder().empty());
}

TEST(Drives, ExistingDriveRootsInLetterOrder) {
  auto roots = drives();
  ASSERT_FALSE(roots.empty());
  EXPECT_NE(std::find(roots.begin(), roots.end(), "C:\\"), roots.end());
  for (const auto& root : roots) {
    ASSERT_EQ(root.size(), 3u) << root;
    EXPECT_TRUE(root[0] >= 'A' && root[0] <= 'Z' && root.substr(1) == ":\\") << root;
  }
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
}

TEST(Random, HexOfTheSystemsGenerator) {
  auto a = randomHex(16);
  auto b = randomHex(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace twk
