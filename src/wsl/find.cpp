// Listing the Markdown files of a WSL root with one `find` inside the
// distribution, instead of one folder read after another over its share.
#include "platform/process.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

std::vector<std::string> findArguments(const WslPath& wsl, std::span<const std::string_view> skip) {
  // "-mindepth 1" keeps the starting point out of the pruning, so a root
  // that is itself a dot folder or node_modules is still listed.
  std::vector<std::string> args{"-d",    wsl.distro,  "--cd", "/", "-e",    "find", wsl.linuxPath,
                                "-xdev", "-mindepth", "1",    "(", "-name", ".*"};
  for (std::string_view name : skip) {
    args.insert(args.end(), {"-o", "-name", std::string(name)});
  }
  args.insert(args.end(), {")", "-prune", "-o", "-xtype", "f", "(", "-iname", "*.md"});
  for (const char* pattern : {"*.markdown", "*.mdown", "*.mkd"}) {
    args.insert(args.end(), {"-o", "-iname", pattern});
  }
  args.insert(args.end(), {")", "-print0"});
  return args;
}

}  // namespace

Result<std::vector<std::string>> wslFindMarkdown(std::string_view root,
                                                 std::span<const std::string_view> skip) {
  return wslFindMarkdownWith("wsl.exe", root, skip, std::chrono::minutes(1));
}

Result<std::vector<std::string>> wslFindMarkdownWith(const std::string& wslProgram,
                                                     std::string_view root,
                                                     std::span<const std::string_view> skip,
                                                     std::chrono::milliseconds limit) {
  auto wsl = wslSplit(root);
  if (!wsl) return fail("no es una carpeta de WSL");

  std::vector<std::string> argv{wslProgram};
  for (auto& arg : findArguments(*wsl, skip)) argv.push_back(std::move(arg));
  RunOptions options;
  options.timeout = limit;
  auto run = runProcess(argv, options);
  if (!run) return std::move(run).takeError();
  if (run->timedOut) return fail("find no terminó a tiempo");
  // Status 1 with a complaint about "-xtype" is a find too old for the
  // listing; otherwise it means some folders could not be read, and what
  // was found elsewhere still counts.
  const bool partial = run->exitCode == 1 && run->err.find("xtype") == std::string::npos;
  if (run->exitCode != 0 && !partial) {
    return fail("find terminó con el estado " + std::to_string(run->exitCode));
  }

  return wslFindOutputPaths(run->out, wsl->linuxPath);
}

std::optional<std::string_view> wslPathBelow(std::string_view printed, std::string_view linuxPath) {
  if (linuxPath.ends_with('/')) linuxPath.remove_suffix(1);
  if (!printed.starts_with(linuxPath) || printed.substr(linuxPath.size(), 1) != "/") {
    return std::nullopt;
  }
  const std::string_view below = printed.substr(linuxPath.size() + 1);
  for (std::size_t start = 0;;) {
    const std::size_t slash = below.find('/', start);
    const std::string_view element = below.substr(start, slash - start);
    if (element.empty() || element == "." || element == "..") return std::nullopt;
    if (slash == std::string_view::npos) return below;
    start = slash + 1;
  }
}

std::vector<std::string> wslFindOutputPaths(std::string_view out, std::string_view linuxPath) {
  std::vector<std::string> paths;
  while (!out.empty()) {
    const std::size_t end = std::min(out.find('\0'), out.size());
    if (auto below = wslPathBelow(out.substr(0, end), linuxPath)) paths.emplace_back(*below);
    out.remove_prefix(std::min(end + 1, out.size()));
  }
  return paths;
}

}  // namespace twk
