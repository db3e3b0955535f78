// The workspace: the one folder the user has open, and everything the server
// reads or writes below it on behalf of the page.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/result.h"
#include "wsl/wsl.h"

namespace twk {

// ---- Root and path resolution ----

// The workspace root: the clean absolute path of the open folder, or "" while
// none is open. The copy is taken under the shared side of the root's lock;
// a request works on its copy, so one that began before a change of root
// finishes against the old root.
std::string currentRoot();
// Replaces the root under the exclusive side of the lock. Callers pass a clean
// absolute folder path; the root is never emptied once set.
void replaceRoot(std::string root);

// A page-relative path ("docs/intro.md", with "/" or "\" separators; a leading
// separator is still below the root, "" is the root) as an absolute path under
// the current root. Purely textual: nothing on disk is consulted, so the
// result may not exist. Fails with "no hay carpeta abierta" while no root is
// open, with "ruta fuera de la carpeta abierta" for a path that leaves it,
// and on Windows with "nombre reservado de Windows: <name>" for one that
// names a device (see `refuseDevices`).
Result<std::string> resolve(std::string_view pagePath);
// Fails with "nombre reservado de Windows: <element>" when, in the Windows
// flavour, an element of `path` names a device (CON, NUL, COM1…): such a
// name reaches the device, never a file.
Result<void> refuseDevices(std::string_view path, PathFlavour flavour);
// `resolve` against the given root, under the rules of the given flavour.
Result<std::string> resolveUnder(std::string_view root, std::string_view pagePath,
                                 PathFlavour flavour);

// Whether a file name, or a whole path in either separator style, ends in one
// of the Markdown extensions .md, .mkd, .mdown, .markdown (in any case).
bool isMarkdown(std::string_view name);

// Folder names that tree walks, listings and searches never enter. Compared
// byte for byte: "Vendor" is walked.
inline constexpr std::array<std::string_view, 3> skipDirs{"node_modules", "vendor", ".git"};
bool isSkipDir(std::string_view name);

// ---- File tree and opening a folder ----

// One folder or Markdown file of the tree the page shows.
struct node {
  std::string name;  // last path element
  std::string path;  // page-relative, "/" separators; "." for the root
  bool dir = false;  // folders and the root
  // Folders first, then files, each group in `sortNodes` order. Only folders
  // with a Markdown file somewhere below them are present.
  std::vector<node> children;
};

// Walks the folder `relFolder` (native separators, "." for the root itself)
// below `root`, keeping Markdown files and the folders that lead to them.
// Names beginning with "." and the `skipDirs` folders are passed over and
// linked folders never entered. Sub-folders are walked in parallel while
// slots of the process-wide limit of 16 background walks are free, and on
// the calling thread otherwise. Fails only when `relFolder` itself cannot be
// listed; a sub-folder that cannot be listed is left out.
Result<node> buildTree(const std::string& root, const std::string& relFolder);

// A path as the user typed it (Windows, WSL, Linux or relative) mapped
// through `wslArg` and made absolute against the process's working folder.
Result<std::string> absoluteFolderPath(std::string_view typed);

// The tree of the open folder `root`: listed inside its distribution for a
// WSL root (walked when that fails), walked otherwise; the root node named by
// `rootNodeName`.
Result<node> rootTree(const std::string& root);

// Makes the folder the user typed (see `absoluteFolderPath`) the root and
// returns its path. Fails, as a bad request, for a path that cannot be made
// absolute or that names no folder ("no es una carpeta válida: <path>").
Result<std::string> openFolder(std::string_view typed);

// ---- Folder browser ----

// What the folder picker shows of one folder.
struct FolderListing {
  std::string path;               // absolute, clean
  std::string parent;             // the folder above it (itself at a root)
  std::vector<std::string> dirs;  // sub-folders, in `sortNodes` order
  std::int64_t mdCount = 0;       // Markdown files directly inside
  std::vector<std::string> drives;
  std::vector<wslDistro> wsl;
};

// The listing of the folder the user typed (the home folder when empty). The
// skipped folders of the tree are listed: the user may well want to open a
// folder below node_modules. Fails as a bad request when the path cannot be
// made absolute or listed.
Result<FolderListing> browseFolder(std::string typed);

// ---- Documents and raw files ----

// How a document's file holds its text.
enum class TextEncoding : std::uint8_t { utf8, utf8Bom, utf16le, utf16be, windows1252 };

// The encoding's name in the API: "utf-8", "utf-8-bom", "utf-16le",
// "utf-16be", "windows-1252".
std::string_view encodingName(TextEncoding encoding);
// The encoding an API name stands for; nothing for any other text.
std::optional<TextEncoding> encodingNamed(std::string_view name);

// A document's text and how its file holds it.
struct DocumentText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::utf8;
  bool binary = false;  // see `looksBinary`: to be shown, never saved over
};

// Whether a file that starts with `head` is binary rather than text: a NUL
// byte among its first `binaryTestBytes`, unless it starts with a UTF-16
// byte-order mark. Binary formats hold a NUL early on; text never does,
// except UTF-16.
inline constexpr std::size_t binaryTestBytes = 8192;
bool looksBinary(std::string_view head);

// Tells how a file's bytes hold their text, and decodes it: well-formed
// UTF-16 after its byte-order mark; valid UTF-8 with or without its mark;
// anything else as Windows-1252, where every byte is a character, so that
// saving it back unchanged gives the same bytes. Fails only when the system
// cannot convert.
Result<DocumentText> decodeDocument(std::string bytes);

// The bytes of a file of that encoding holding `text`, the byte-order mark
// included. Fails, as `fromUtf8` does, for a character that Windows-1252
// cannot hold.
Result<std::string> encodeDocument(std::string_view text, TextEncoding encoding);

// The text of the document at the page-relative `pagePath`. Fails as a bad
// request for a path `resolve` refuses, as not found when it cannot be read.
Result<DocumentText> readDocument(std::string_view pagePath);

// Saves `content` in `encoding` over the document at `pagePath`, and returns
// the page path with "/" separators. Fails as a conflict, writing nothing,
// when the file there is binary, and as `encodeDocument` does.
Result<std::string> saveDocument(std::string pagePath, std::string_view content,
                                 TextEncoding encoding);

// Creates the document at `pagePath` (".md" appended when it has no Markdown
// extension) with the folders it needs, starting with a title line when
// `content` is empty, in `encoding`; returns its page path with "/"
// separators. Fails as a conflict ("el archivo ya existe") when something is
// there already.
Result<std::string> createDocument(std::string pagePath, std::string content,
                                   TextEncoding encoding);

// A file below the root as /raw/ serves it: open, to be read as it is sent.
struct RawFile {
  std::shared_ptr<const ReadableFile> file;
  std::string type;  // `mediaType` of its name and first bytes
};

// Any file below the root, unchanged. Fails as a bad request for a path
// `resolve` refuses, as not found ("404 page not found") for a folder or
// nothing, and as forbidden ("sin permiso para leer el archivo") for a file
// the user may not read.
Result<RawFile> openRawFile(std::string_view pagePath);

// ---- Settings ----

// Absolute path of the settings file: "tarnwick/settings.json" in the
// per-user settings folder, or in the temporary folder when there is none.
std::string settingsFile();

// The page's preferences: text to text, keys in byte order.
using Settings = std::map<std::string, std::string>;

// The stored preferences; a file that is missing, unreadable or not a JSON
// object counts as empty, and members whose values are not text are passed
// over.
Settings storedSettings();

// Merges `posted` into the stored preferences, saves them and returns the
// whole map. One update never interleaves with another.
Result<Settings> updateSettings(Settings posted);

// ---- Watching the open folder ----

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
