// Reading what `find` and `grep` print inside a distribution. Their output
// reaches us unchecked, so whatever the bytes:
// - every path read is a plain path below the starting point, printed as
//   such in the output;
// - the listing reads back the same when its paths are printed again;
// - grep's records name each file once, each with at least one hit, and
//   every excerpt is a line of the output cut by `snippet`'s size rules.
//
// The input: one byte of choices (bit 0 a case-sensitive search), the
// starting point up to the first NUL, then the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "property.h"
#include "search/internal.h"
#include "search/search.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace {

using namespace twk;
using fuzz::broken;
using fuzz::shown;

// The starting point followed by one "/", as both tools print it.
std::string prefixOf(std::string_view linuxPath) {
  if (linuxPath.ends_with('/')) linuxPath.remove_suffix(1);
  return std::string(linuxPath) + "/";
}

void checkPathBelow(std::string_view path, std::string_view linuxPath, std::string_view out) {
  const std::string printed = prefixOf(linuxPath) + std::string(path);
  const std::string detail = shown(linuxPath) + " " + shown(path);
  if (out.find(printed + '\0') == std::string_view::npos && !out.ends_with(printed)) {
    broken("a path that was not printed", detail);
  }
  // Lexically below: cleaning changes nothing and climbs nowhere.
  if (path.empty() || path.starts_with('/') || posixpath::clean(path) != path || path == ".." ||
      path.starts_with("../")) {
    broken("a path that is not plainly below the starting point", detail);
  }
  if (wslPathBelow(printed, linuxPath) != path) broken("wslPathBelow does not take it", detail);
}

void checkListing(std::string_view out, std::string_view linuxPath) {
  const std::vector<std::string> paths = wslFindOutputPaths(out, linuxPath);
  std::string printedAgain;
  for (const auto& path : paths) {
    checkPathBelow(path, linuxPath, out);
    printedAgain += prefixOf(linuxPath) + path + '\0';
  }
  if (wslFindOutputPaths(printedAgain, linuxPath) != paths) {
    broken("the listing printed again reads differently", shown(printedAgain));
  }
}

void checkGrepRecords(std::string_view out, std::string_view linuxPath, bool caseSensitive) {
  const auto files = wslGrepRecords(out, linuxPath, lineMatcher("word", caseSensitive));
  std::set<std::string> seen;
  std::size_t hits = 0;
  for (const auto& file : files) {
    checkPathBelow(file.path, linuxPath, out);
    if (!seen.insert(file.path).second) broken("a file listed twice", shown(file.path));
    if (file.matches.empty()) broken("a file without hits", shown(file.path));
    for (const auto& hit : file.matches) {
      const bool whole = out.find(hit.text) != std::string_view::npos;
      if (hit.text.find('\n') != std::string::npos ||
          (!whole && (hit.text.size() > 240 * 4 + 6 || !fuzz::isValidUtf8(hit.text)))) {
        broken("an excerpt that is no cut line", shown(hit.text));
      }
    }
    hits += file.matches.size();
  }
  if (hits > static_cast<std::size_t>(std::count(out.begin(), out.end(), '\0'))) {
    broken("more hits than records", shown(out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = std::min(in.find('\0'), in.size());
  // wslSplit always gives a starting point that begins with "/".
  const std::string linuxPath = "/" + std::string(in.substr(0, nul));
  const std::string_view out = in.substr(std::min(nul + 1, in.size()));
  checkListing(out, linuxPath);
  checkGrepRecords(out, linuxPath, data[0] & 1);
  return 0;
}
