// WSL share paths and the mapping of Linux-style paths. Plain string work,
// the same on every platform, so all of it is tested anywhere.
#include <algorithm>

#include "platform/text.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr std::string_view sharePrefix = "\\\\wsl.localhost\\";

// Removes `prefix` from the front of `s` (ASCII letters in any case).
bool consumeFold(std::string_view& s, std::string_view prefix) {
  if (!startsWithFoldAscii(s, prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Paths are single lines; text holding a line break is no path to map.
bool oneLine(std::string_view s) { return s.find('\n') == std::string_view::npos; }

std::string replaced(std::string_view s, char from, char to) {
  std::string out(s);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

}  // namespace

std::optional<WslPath> wslSplit(std::string_view path) {
  std::string_view rest = path;
  if (!consumeFold(rest, "\\\\wsl.localhost\\") && !consumeFold(rest, "\\\\wsl$\\")) {
    return std::nullopt;
  }
  const std::size_t end = std::min(rest.find('\\'), rest.size());
  if (end == 0 || !oneLine(rest.substr(end))) return std::nullopt;
  WslPath split{std::string(rest.substr(0, end)), replaced(rest.substr(end), '\\', '/')};
  if (split.linuxPath.empty()) split.linuxPath = "/";
  return split;
}

std::string wslMapArg(std::string_view arg, std::string_view cwd, std::string_view defaultDistro) {
  if (!arg.starts_with('/') || arg.starts_with("//")) return std::string(arg);

  constexpr std::string_view mnt = "/mnt/";
  if (arg.starts_with(mnt) && arg.size() > mnt.size() && isAsciiLetter(arg[mnt.size()])) {
    std::string_view rest = arg.substr(mnt.size() + 1);
    if ((rest.empty() || rest.front() == '/') && oneLine(rest)) {
      std::string drive(1, static_cast<char>(arg[mnt.size()] & ~0x20));
      drive += ":\\";
      if (!rest.empty()) drive += replaced(rest.substr(1), '/', '\\');
      return drive;
    }
  }

  auto cwdSplit = wslSplit(cwd);
  const std::string distro = cwdSplit ? cwdSplit->distro : std::string(defaultDistro);
  if (distro.empty()) return std::string(arg);
  return std::string(sharePrefix) + distro + replaced(arg, '/', '\\');
}

std::vector<wslDistro> wslDistroList(std::vector<std::string> names) {
  std::vector<wslDistro> list;
  for (auto& name : names) {
    if (name.empty()) continue;
    std::string path = std::string(sharePrefix) + name + "\\";
    list.push_back(wslDistro{std::move(name), std::move(path)});
  }
  sortByLowerCased(
      list, [](const wslDistro& d) -> const std::string& { return d.name; }, toLowerSimple);
  return list;
}

}  // namespace twk
