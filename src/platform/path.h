// Lexical path operations in both flavours, as pure functions: `winpath` for
// drive, UNC and WSL paths with "\" (and "/" accepted) separators, `posixpath`
// for "/" paths. `nativepath` is the flavour of the host. Nothing here touches
// the file system, so every Windows case is testable on any host.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// Which lexical rules a path follows, for code that picks a flavour at run time
// (the workspace's resolution is tested with both on any host).
enum class PathFlavour { windows, posix };

namespace winpath {
inline constexpr char sep = '\\';
bool isSep(char c);  // "\" or "/"
// The leading volume: "C:" for drive paths, "\\host\share" for UNC paths
// (separators as written), "" otherwise.
std::string_view volumeName(std::string_view p);
bool isAbs(std::string_view p);
// Shortest equivalent path: "." segments drop out, ".." removes the segment
// before it (never climbing above a root), separators collapse and become
// "\", no trailing separator except at a root. "" cleans to "." and a bare
// drive "C:" to "C:." (the current folder of that drive).
std::string clean(std::string_view p);
// Joins the non-empty elements with the separator and cleans the result.
// A drive-relative first element ("C:") takes no separator ("C:x"), and two
// non-UNC elements never join into a UNC path.
std::string join(std::string_view a, std::string_view b);
// The path of `target` relative to `base` (both cleaned first; volumes and
// names compare without case). Fails when no relative path exists, such as
// for different volumes or one absolute and one relative path.
Result<std::string> rel(std::string_view base, std::string_view target);
// `p` made absolute against the absolute folder `cwd`, cleaned. A rooted path
// ("\\x") takes the volume of `cwd`; a drive-relative one ("D:x") is relative to
// `cwd` when that lies on the same drive, else to the drive's root.
std::string abs(std::string_view p, std::string_view cwd);
// Last element, trailing separators ignored; "." for "", "\" for a root.
std::string base(std::string_view p);
// Everything but the last element, cleaned; "." when there is none.
std::string dir(std::string_view p);
// From the last "." of the last element to the end; "" when there is none.
std::string_view ext(std::string_view p);
// The first element after the volume that names a device rather than a file
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9: in any case, whatever extension
// follows, and with the trailing dots or spaces the system drops), as
// written; "" when there is none.
std::string_view deviceName(std::string_view p);
}  // namespace winpath

namespace posixpath {
inline constexpr char sep = '/';
bool isSep(char c);
std::string_view volumeName(std::string_view p);  // always ""
bool isAbs(std::string_view p);
std::string clean(std::string_view p);
std::string join(std::string_view a, std::string_view b);
Result<std::string> rel(std::string_view base, std::string_view target);
std::string abs(std::string_view p, std::string_view cwd);
std::string base(std::string_view p);
std::string dir(std::string_view p);
std::string_view ext(std::string_view p);
}  // namespace posixpath

#ifdef _WIN32
namespace nativepath = winpath;
inline constexpr PathFlavour nativeFlavour = PathFlavour::windows;
#else
namespace nativepath = posixpath;
inline constexpr PathFlavour nativeFlavour = PathFlavour::posix;
#endif

}  // namespace twk
