// What the saves of both platforms share: the words that tell the user why a
// save failed and what became of the file, and the guard around a write in
// place, which the system cannot undo. Each platform's files tell its own
// error codes apart and write its own handles; this says the rest once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk::saving {

// Why a save failed, as far as the user can do something about it.
enum class Cause : std::uint8_t {
  diskFull,
  denied,
  readOnlyDisk,
  inUse,
  tooLarge,
  isFolder,
  noFolder,
  nameTooLong,
  badName,
  diskError,
  other,
};

// A failure of the system: its cause and, for `other`, the system's own
// short name of it ("ENOTSUP", "código 1234"), which a user can look up.
struct Fault {
  Cause cause = Cause::other;
  std::string code;
};

// Why, in the user's words, as in "no hay espacio en el disco".
std::string reason(const Fault& fault);

// A failed save that left the file as it was, or made none: the reason and
// what became of the file. Denied is forbidden; anything else internal.
Error failure(const Fault& fault, bool existed);

// Writes `content` over a file whose whole content was `old`, by
// `overwrite` (from the start, cutting what lies beyond, flushed; nothing or
// the fault). The old content is copied first to a folder only this user may
// enter, in the user's data folder ("tarnwick/saving"), which is on another
// disk than the document as often as not (the document's own may be the one
// that is full); named after `name`. Should the write fail, the old content
// is written back and the copy goes; should that fail too, the copy stays and
// the message names it.
Result<void> guardedOverwrite(
    std::string_view name, std::string_view old, std::string_view content,
    const std::function<std::optional<Fault>(std::string_view)>& overwrite);

}  // namespace twk::saving
