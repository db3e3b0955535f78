// A draft is the text of a document with unsaved edits, kept by the server
// apart from the document so that a crash of the page or of the program
// loses no word. There is one per document, in "tarnwick/drafts" of the
// per-user state folder, readable by the user alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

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

}  // namespace twk
