// What the files of the search share with each other and with its tests.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/search.h"

namespace twk {

// The page-relative paths of the Markdown files below `root`: the WSL
// listing for a root inside a distribution, else those of the tree.
Result<std::vector<std::string>> mdFiles(const std::string& root);

// The hits of one file (absolute path) in its text as `decodeDocument`
// tells it, recorded under its page-relative path; nothing when the file has
// no hit, cannot be read or is larger than 8 MiB. Stops reading at the 50th
// hit.
std::optional<searchFile> searchFileHits(const std::string& absPath, const std::string& pagePath,
                                         const LineMatcher& matcher);

// `wslGrep` with the program that runs commands inside a distribution named
// (wsl.exe in the program, a stand-in in tests).
Result<std::vector<searchFile>> wslGrepWith(const std::string& wslProgram, std::stop_token stop,
                                            const std::string& root, std::string_view query,
                                            bool caseSensitive);

// The records of grep's output, "path NUL line-number : text LF" for each
// selected line, searched from `linuxPath`: in the order the files first
// appear, excerpts placed by `matcher`. Records of any other shape, and
// paths that `wslPathBelow` does not take, are passed over.
std::vector<searchFile> wslGrepRecords(std::string_view out, std::string_view linuxPath,
                                       const LineMatcher& matcher);

// Sorts the files by lower-cased path and keeps the first 1000 hits: the file
// that crosses the limit keeps what fits, even nothing, and every later file
// goes. Returns the hits kept and whether any were dropped.
Capped sortAndCap(std::vector<searchFile>& files);

}  // namespace twk
