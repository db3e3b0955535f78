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

// The mapping behind `wslArg`, with what it reads from the system passed in:
// "/mnt/<letter>/rest" becomes the drive path "<LETTER>:\rest"; any other
// path starting with one "/" becomes a path on the share of the distribution
// of `cwd` when that is a WSL path, else of `defaultDistro`, always in the
// "\\wsl.localhost\" form; everything else, and a Linux path with no
// distribution to put it in, comes back unchanged.
std::string wslMapArg(std::string_view arg, std::string_view cwd, std::string_view defaultDistro);

// Maps a path the user typed to the path the program opens. On Windows this
// is `wslMapArg` with the process's working folder and the default
// distribution; elsewhere a Linux path is already native and the text comes
// back unchanged. Never fails.
std::string wslArg(std::string_view arg);

// The installed distributions, ordered by lower-cased name (`toLowerSimple`,
// byte order). The list is empty where WSL is not installed or does not
// exist. Never fails.
std::vector<wslDistro> wslDistros();
// The list `wslDistros` gives for these registered names: empty names are
// dropped, each gets its share root, and the whole is ordered.
std::vector<wslDistro> wslDistroList(std::vector<std::string> names);

// ---- Listing Markdown files inside WSL ----

// The page-relative paths of the Markdown files below a WSL root, in the
// order `find` inside the distribution prints them: names beginning with "."
// and the folders named in `skip` pruned, other file systems not entered, links
// to files listed, linked folders not entered. Fails at once, starting
// nothing, for a root outside WSL, and fails when the listing fails or takes
// longer than a minute; callers then walk the share themselves.
Result<std::vector<std::string>> wslFindMarkdown(std::string_view root,
                                                 std::span<const std::string_view> skip);
// The same with the program that runs commands inside a distribution
// (wsl.exe in the program, a stand-in in tests) and the time limit named.
Result<std::vector<std::string>> wslFindMarkdownWith(const std::string& wslProgram,
                                                     std::string_view root,
                                                     std::span<const std::string_view> skip,
                                                     std::chrono::milliseconds limit);

// ---- Reading what the tools inside a distribution print ----

// The page-relative path of `printed`, a path that `find` or `grep` printed
// for the starting point `linuxPath`: what follows the starting point and
// one "/". Nothing for a path elsewhere, or one that is no plain path below
// the starting point (an empty, "." or ".." element), which the tools never
// print: such a path could name something outside the root.
std::optional<std::string_view> wslPathBelow(std::string_view printed, std::string_view linuxPath);

// The page-relative paths of the listing's output, NUL-terminated paths
// below `linuxPath`, in output order; `wslPathBelow` decides which are kept.
std::vector<std::string> wslFindOutputPaths(std::string_view out, std::string_view linuxPath);

}  // namespace twk
