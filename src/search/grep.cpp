// Searching inside a WSL distribution with its own grep, which is much
// faster than reading every file over the distribution's network share.
#include <charconv>
#include <unordered_map>

#include "platform/encoding.h"
#include "platform/process.h"
#include "platform/text.h"
#include "search/internal.h"
#include "search/search.h"
#include "workspace/encodings.h"
#include "workspace/root.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

// The last element of a Linux path, "/" for the root itself.
std::string_view lastElement(std::string_view linuxPath) {
  while (linuxPath.ends_with('/')) linuxPath.remove_suffix(1);
  if (linuxPath.empty()) return "/";
  return linuxPath.substr(linuxPath.rfind('/') + 1);
}

// The query as a document in Windows-1252 holds it, when that differs from
// its UTF-8.
std::optional<std::string> windows1252Form(std::string_view query) {
  if (isAscii(query)) return std::nullopt;
  auto bytes = fromUtf8(query, Charset::windows1252);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<std::string> grepArguments(const WslPath& wsl, std::string_view query,
                                       bool caseSensitive) {
  std::vector<std::string> args{"-d",   wsl.distro, "--cd",   "/",  "-e",
                                "grep", "-rnIF",    "--null", "-m", std::to_string(maxHitsPerFile)};
  if (!caseSensitive) args.push_back("-i");
  for (const char* ext : {"md", "MD", "markdown", "mdown", "mkd"}) {
    args.push_back(std::string("--include=*.") + ext);
  }
  args.push_back("--exclude-dir=.*");
  for (std::string_view name : skipDirs) args.push_back("--exclude-dir=" + std::string(name));
  // After "-e" the query is the pattern even when it begins with "-".
  args.push_back("-e");
  args.push_back(std::string(query));
  // A document in Windows-1252 holds the query's other letters as other
  // bytes, which grep finds where its locale takes bytes as they come.
  if (auto legacy = windows1252Form(query)) {
    args.push_back("-e");
    args.push_back(std::move(*legacy));
  }
  args.push_back(wsl.linuxPath);
  return args;
}

// A decimal integer with an optional sign, and nothing else.
std::optional<std::int64_t> parseLineNumber(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<std::vector<searchFile>> wslGrep(std::stop_token stop, const std::string& root,
                                        std::string_view query, bool caseSensitive) {
  return wslGrepWith("wsl.exe", stop, root, query, caseSensitive);
}

Result<std::vector<searchFile>> wslGrepWith(const std::string& wslProgram, std::stop_token stop,
                                            const std::string& root, std::string_view query,
                                            bool caseSensitive) {
  auto wsl = wslSplit(root);
  // A root that is itself a dot folder would be skipped by grep's own
  // "--exclude-dir=.*"; the local search lists it properly.
  if (!wsl || lastElement(wsl->linuxPath).starts_with('.')) {
    return fail("no es una carpeta de WSL");
  }
  // An argument cannot carry a NUL byte, and grep reads a line feed in its
  // pattern as the start of another pattern: either would search for
  // something else. The local search takes such a query as it is.
  if (query.find('\0') != std::string_view::npos || query.find('\n') != std::string_view::npos) {
    return fail("grep no puede buscar este texto");
  }

  std::vector<std::string> argv{wslProgram};
  for (auto& arg : grepArguments(*wsl, query, caseSensitive)) argv.push_back(std::move(arg));
  RunOptions options;
  options.stop = stop;
  auto run = runProcess(argv, options);
  if (!run) return std::move(run).takeError();
  // 0: lines found; 1: none; 2: trouble, such as an unreadable file, which
  // still leaves the lines found elsewhere. A killed child has no status.
  const int status = run->exitCode;
  if (status < 0 || status > 2) return fail("grep terminó con el estado " + std::to_string(status));
  if (status == 2 && run->out.empty()) return fail("grep no pudo buscar: " + run->err);
  if (status != 0 && stop.stop_requested()) return fail("búsqueda cancelada");

  return wslGrepRecords(run->out, wsl->linuxPath, lineMatcher(query, caseSensitive));
}

std::vector<searchFile> wslGrepRecords(std::string_view out, std::string_view linuxPath,
                                       const LineMatcher& matcher) {
  std::vector<searchFile> files;
  std::unordered_map<std::string_view, std::size_t> indexOf;
  while (!out.empty()) {
    // The path comes first and may itself hold a line feed, so a record is
    // cut at its NUL before its line end is looked for.
    const std::size_t nul = out.find('\0');
    if (nul == std::string_view::npos) break;
    const std::string_view printed = out.substr(0, nul);
    out.remove_prefix(nul + 1);
    const std::size_t end = std::min(out.find('\n'), out.size());
    const std::string_view rest = out.substr(0, end);
    out.remove_prefix(std::min(end + 1, out.size()));

    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    auto line = parseLineNumber(rest.substr(0, colon));
    auto path = wslPathBelow(printed, linuxPath);
    if (!line || !path) continue;
    // grep prints the line's bytes; its text is told as a whole file's is.
    const std::string_view printedLine = rest.substr(colon + 1);
    auto decoded = decodeDocument(std::string(printedLine));
    const std::string text = decoded ? std::move(decoded->text) : std::string(printedLine);

    auto [it, added] = indexOf.try_emplace(*path, files.size());
    if (added) files.push_back(searchFile{std::string(*path), {}});
    // grep chose the line; the matcher only places the excerpt, and grep's
    // case rules may find what the matcher does not.
    std::int64_t offset = std::max<std::int64_t>(matcher(text), 0);
    files[it->second].matches.push_back(
        searchHit{*line, snippet(text, static_cast<std::size_t>(offset))});
  }
  return files;
}

}  // namespace twk
