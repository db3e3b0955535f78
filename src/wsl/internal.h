// What the files of the WSL folder share with each other and with its tests.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "wsl/wsl.h"

namespace twk {

// The mapping behind `wslArg`, with what it reads from the system passed in:
// "/mnt/<letter>/rest" becomes the drive path "<LETTER>:\rest"; any other
// path starting with one "/" becomes a path on the share of the distribution
// of `cwd` when that is a WSL path, else of `defaultDistro`, always in the
// "\\wsl.localhost\" form; everything else, and a Linux path with no
// distribution to put it in, comes back unchanged.
std::string wslMapArg(std::string_view arg, std::string_view cwd, std::string_view defaultDistro);

// The list `wslDistros` gives for these registered names: empty names are
// dropped, each gets its share root, and the whole is ordered.
std::vector<wslDistro> wslDistroList(std::vector<std::string> names);

// `wslFindMarkdown` with the program that runs commands inside a distribution
// (wsl.exe in the program, a stand-in in tests) and the time limit named.
Result<std::vector<std::string>> wslFindMarkdownWith(const std::string& wslProgram,
                                                     std::string_view root,
                                                     std::span<const std::string_view> skip,
                                                     std::chrono::milliseconds limit);

// The page-relative paths of the listing's output, NUL-terminated paths
// below `linuxPath`, in output order; `wslPathBelow` decides which are kept.
std::vector<std::string> wslFindOutputPaths(std::string_view out, std::string_view linuxPath);

}  // namespace twk
