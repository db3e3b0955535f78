// WSL integration: recognising paths inside WSL distributions, mapping the
// Linux-style paths a user types, and the installed distributions.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/distributions.h"  // wslDistroName, wslDefaultDistro
#include "platform/result.h"

namespace twk {

// One installed distribution.
struct wslDistro {
  std::string name;  // as registered
  std::string path;  // its share root: "\\wsl.localhost\" + name + "\"
};

// A path on a distribution's share, split.
struct WslPath {
  std::string distro;     // as written in the path, case kept
  std::string linuxPath;  // with "/" separators; "/" for the share's top
};

// Splits "\\wsl.localhost\<distro>\rest" or "\\wsl$\<distro>\rest" (host in
// any letter case); nothing for any other path. This is the one test for a
// WSL path.
std::optional<WslPath> wslSplit(std::string_view path);

// Maps a path the user typed to the path the program opens. On Windows this
// is `wslMapArg` with the process's working folder and the default
// distribution; elsewhere a Linux path is already native and the text comes
// back unchanged. Never fails.
std::string wslArg(std::string_view arg);

// The installed distributions, ordered by lower-cased name (`toLowerSimple`,
// byte order). The list is empty where WSL is not installed or does not
// exist. Never fails.
std::vector<wslDistro> wslDistros();

// ---- Listing Markdown files inside WSL ----

// The page-relative paths of the Markdown files below a WSL root, in the
// order `find` inside the distribution prints them: names beginning with "."
// and the folders named in `skip` pruned, other file systems not entered, links
// to files listed, linked folders not entered. Fails at once, starting
// nothing, for a root outside WSL, and fails when the listing fails or takes
// longer than a minute; callers then walk the share themselves.
Result<std::vector<std::string>> wslFindMarkdown(std::string_view root,
                                                 std::span<const std::string_view> skip);

// ---- Reading what the tools inside a distribution print ----

// The page-relative path of `printed`, a path that `find` or `grep` printed
// for the starting point `linuxPath`: what follows the starting point and
// one "/". Nothing for a path elsewhere, or one that is no plain path below
// the starting point (an empty, "." or ".." element), which the tools never
// print: such a path could name something outside the root.
std::optional<std::string_view> wslPathBelow(std::string_view printed, std::string_view linuxPath);

}  // namespace twk
