// The workspace: the one folder the user has open, and everything the server
// reads or writes below it on behalf of the page.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
// the current root. The result may not exist. Fails with "no hay carpeta
// abierta" while no root is open, with "ruta fuera de la carpeta abierta" for
// a path that leaves it, on Windows with "nombre reservado de Windows:
// <name>" for one that names a device (see `refuseDevices`), and as a file
// that does not exist (`noSuchFile`) for one that passes through a linked
// folder (a symbolic link or a junction below the root, before the last
// element), which the tree never enters. Only a final link, a linked
// document, is followed.
Result<std::string> resolve(std::string_view pagePath);
// Fails with "nombre reservado de Windows: <element>" when, in the Windows
// flavour, an element of `path` names a device (CON, NUL, COM1…): such a
// name reaches the device, never a file.
Result<void> refuseDevices(std::string_view path, PathFlavour flavour);
// `resolve` against the given root, under the rules of the given flavour,
// purely textual: nothing on disk is consulted, links neither.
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

// A document's version as the API gives it: a strong HTTP entity tag, quoted,
// made of its file's size, modification time and identity. "" for a file that
// is not there.
std::string versionTag(const FileVersion& version);

// Whether a save's condition (an If-Match header: "*" or a list of entity
// tags) holds for a file now at `current`. "*" holds for any existing file, a
// tag only when it is the file's `versionTag`; a weak tag ("W/…") never does,
// since a save asks for the very bytes the page was given.
bool versionMatches(std::string_view condition, const FileVersion& current);

// A document as a save or a creation left it.
struct SavedDocument {
  std::string path;     // page path, "/" separators
  std::string version;  // `versionTag` of what was written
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

// A document as it was read, with the version of its file.
struct OpenedDocument {
  DocumentText text;
  std::string version;  // `versionTag`
};

// The text of the document at the page-relative `pagePath`, with its version.
// Fails as a bad request for a path `resolve` refuses, as not found when it
// cannot be read.
Result<OpenedDocument> readDocument(std::string_view pagePath);

// What a save whose condition no longer holds fails with.
inline constexpr std::string_view kChangedOnDisk = "el archivo cambió en disco desde que se abrió";

// Saves `content` in `encoding` over the document at `pagePath`. Given a
// `condition` (see `versionMatches`), fails as a failed precondition with
// `kChangedOnDisk`, writing nothing, unless it holds for the file there; a
// file deleted since holds none. Fails as a conflict, writing nothing, when
// the file there is binary, and as `encodeDocument` does. Saves and
// creations happen one at a time, so none slips in between the check and
// the write. The write is recorded in `changeFeed` as the program's own.
Result<SavedDocument> saveDocument(std::string pagePath, std::string_view content,
                                   TextEncoding encoding,
                                   std::optional<std::string_view> condition = std::nullopt);

// Creates the document at `pagePath` (".md" appended when it has no Markdown
// extension) with the folders it needs, holding `content` in `encoding`;
// without content (a new document, not one written again after it was
// deleted) it starts with a title line. Fails as a conflict ("el archivo ya
// existe") when something is there already. Recorded as `saveDocument` is.
Result<SavedDocument> createDocument(std::string pagePath, std::optional<std::string> content,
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

// ---- Drafts ----

// A draft is the text of a document with unsaved edits, kept by the server
// apart from the document so that a crash of the page or of the program
// loses no word. There is one per document, in "tarnwick/drafts" of the
// per-user state folder, readable by the user alone.

// The largest draft taken, in bytes of text; as a draft costs a write at
// every pause in typing, a larger document is left to its saves.
inline constexpr std::size_t kMaxDraftBytes = std::size_t{16} << 20;
// What all drafts together may take: a new draft pushes out the oldest
// others until it fits.
inline constexpr std::uint64_t kMaxDraftsBytes = std::uint64_t{128} << 20;
// Drafts untouched for longer are dropped when the program starts.
inline constexpr int kDraftDays = 30;

// A draft as the page gets it back.
struct Draft {
  std::string text;
  std::int64_t time = 0;  // when it was written: milliseconds since 1970, UTC
  std::string version;    // `versionTag` of the file it was based on; "" for none
  bool changed = false;   // the file is no longer at `version`
  bool newer = false;     // written after the file last changed, or the file is gone
};

// Keeps `text` as the draft of the document at `pagePath`, based on the
// file's `version`, in place of the one before. Fails as a bad request for a
// path `resolve` refuses, and as too large over `kMaxDraftBytes`.
Result<void> putDraft(std::string_view pagePath, std::string_view text, std::string version);

// The draft of the document at `pagePath`. Fails as not found when there is
// none, or when it holds the very text of the file, which is then no unsaved
// change and goes.
Result<Draft> readDraft(std::string_view pagePath);

// Drops the draft of the document at `pagePath`, if it has one.
Result<void> removeDraft(std::string_view pagePath);

// Drops the drafts untouched for `kDraftDays`; run at the program's start.
void dropOldDrafts();

// ---- Settings ----

// Absolute path of the settings file: "tarnwick/settings.json" in the
// per-user settings folder. Fails, as unavailable, when the user has none
// (no HOME nor XDG_CONFIG_HOME, and no entry in the password database):
// the settings are then neither read nor stored.
Result<std::string> settingsFile();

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

// ---- Following the open folder ----

// What a file touched by a batch of changes is now.
struct FileState {
  std::string path;     // page-relative, "/" separators
  std::string version;  // its `versionTag`; "" when deleted
  bool deleted = false;
};

// One batch of changes as a follower of the feed receives it, with the state
// of each file the changes touched (a rename touches two), in order.
struct FeedBatch {
  std::vector<Change> changes;
  std::vector<FileState> files;
  // A sentence for the user about how the folder is watched; a batch that
  // holds one holds nothing else.
  std::string notice;
};

// One reader of the feed: a queue of batches of its own, bounded so that a
// reader that falls far behind costs no more memory; it is ended instead.
// Reading never waits: a reader asks to be woken when there is something,
// and holds no thread meanwhile.
class FeedFollower {
 public:
  explicit FeedFollower(std::size_t limit) : limit_(limit) {}

  enum class Next : std::uint8_t { batch, idle, ended };
  // The next batch into `out`: `idle` when none is queued, `ended` once the
  // follower has ended (for good).
  Next next(FeedBatch& out);
  // Calls `wake` once, from whichever thread, as soon as a batch is queued or
  // the follower ends; at once when either holds already. A later call
  // replaces a `wake` not called yet.
  void whenReady(std::function<void()> wake);
  // Ends the follower from any thread, waking its reader. Once it returns, no
  // `wake` of this follower runs any more, so whatever a wake reaches may go.
  void end();
  bool ended() const;

 private:
  friend class ChangeFeed;
  // Queues a batch, or ends the follower when its queue is full.
  void deliver(const FeedBatch& batch);
  // Calls the waiting `wake`, if any; under `mu_`.
  void wakeReader();

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::function<void()> wake_;
  std::deque<FeedBatch> queue_;
  bool ended_ = false;
};

// Fans the watcher's batches of changes out to every follower (each event
// stream), leaving out the program's own writes: a `created` or `changed`
// file whose version is still the one the program wrote is not reported.
class ChangeFeed {
 public:
  // How many batches a follower may have waiting before it is ended.
  static constexpr std::size_t kQueueLimit = 256;
  explicit ChangeFeed(std::size_t queueLimit = kQueueLimit) : queueLimit_(queueLimit) {}

  // Ends every follower and forgets the recorded writes: the feed now
  // follows `root` (a clean absolute folder path; "" for none).
  void reset(std::string root);
  // Hands a batch to every follower, with the files' current versions;
  // called on the watcher's thread. A batch left empty reaches no one.
  void publish(std::vector<Change> changes);
  // Records that the program itself just wrote the file at `absolutePath`,
  // leaving it at `version`. Paths outside the root are ignored.
  void recordOwnWrite(const std::string& absolutePath, const FileVersion& version);
  // Hands the watcher's notice about `root` to every follower, and keeps it
  // for those that come later, until the next reset. A notice about another
  // root than the feed's reaches no one.
  void tell(const std::string& root, std::string notice);
  // A new follower of every batch published from now on, until the next
  // reset, starting with the root's latest notice if there was one. It stops
  // receiving once dropped.
  std::shared_ptr<FeedFollower> follow();
  // How many followers are still fed: neither ended nor dropped.
  std::size_t followers();

 private:
  FileState stateOf(const std::string& root, const std::string& pagePath);
  // Whether a change is the echo of the program's own write; called under `mu_`.
  bool isOwnWrite(const Change& change, const FileState& now);

  const std::size_t queueLimit_;
  std::mutex mu_;
  std::string root_;
  std::map<std::string, std::string> ownWrites_;  // page path → version written
  std::string notice_;                            // the root's latest notice
  std::vector<std::weak_ptr<FeedFollower>> followers_;

  // The followers still fed, with those gone or ended forgotten; under mu_.
  std::vector<std::shared_ptr<FeedFollower>> liveFollowers();
};

// The program's feed, reset whenever the root is replaced.
ChangeFeed& changeFeed();

// While an object of this class lives, the open folder is watched: the root
// now and each one that replaces it, feeding `changeFeed()`. Only one lives
// at a time; the program's entry holds it, so that watching ends before the
// process does.
class RootWatching {
 public:
  explicit RootWatching(Watcher::OnNotice onNotice);
  ~RootWatching();
  RootWatching(const RootWatching&) = delete;
  RootWatching& operator=(const RootWatching&) = delete;

 private:
  Watcher::OnNotice onNotice_;
};

}  // namespace twk
