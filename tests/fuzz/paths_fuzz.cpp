// Path resolution against the workspace root, and the lexical path
// operations under it, in both flavours.
//
// The input is one byte of choices, a root (up to the first NUL) and a page
// path (the rest, which may hold NULs as a decoded URL can). Properties:
// - a page path is never resolved outside the root: a resolved path is
//   clean, and its elements are the root's followed by plain names;
// - a page path without a ".." element always resolves;
// - the path operations take any text, and keep their promises: cleaning
//   is idempotent, what `rel` answers leads back to the target, `abs`
//   against an absolute folder is absolute, and so on.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"
#include "property.h"
#include "workspace/root.h"
#include "wsl/wsl.h"

namespace {

using namespace twk;
using fuzz::broken;
using fuzz::shown;

struct WinOps {
  static constexpr PathFlavour flavour = PathFlavour::windows;
  static constexpr std::string_view folder = "C:\\notas";
  static bool isSep(char c) { return winpath::isSep(c); }
  static std::string clean(std::string_view p) { return winpath::clean(p); }
  static std::string join(std::string_view a, std::string_view b) { return winpath::join(a, b); }
  static Result<std::string> rel(std::string_view a, std::string_view b) {
    return winpath::rel(a, b);
  }
  static std::string abs(std::string_view p, std::string_view cwd) { return winpath::abs(p, cwd); }
  static bool isAbs(std::string_view p) { return winpath::isAbs(p); }
  static std::string base(std::string_view p) { return winpath::base(p); }
  static std::string dir(std::string_view p) { return winpath::dir(p); }
  static std::string_view ext(std::string_view p) { return winpath::ext(p); }
  static std::string_view volumeName(std::string_view p) { return winpath::volumeName(p); }
  // Windows names compare without case.
  static bool same(std::string_view a, std::string_view b) { return equalFoldSimple(a, b); }
};

struct PosixOps {
  static constexpr PathFlavour flavour = PathFlavour::posix;
  static constexpr std::string_view folder = "/notas";
  static bool isSep(char c) { return posixpath::isSep(c); }
  static std::string clean(std::string_view p) { return posixpath::clean(p); }
  static std::string join(std::string_view a, std::string_view b) { return posixpath::join(a, b); }
  static Result<std::string> rel(std::string_view a, std::string_view b) {
    return posixpath::rel(a, b);
  }
  static std::string abs(std::string_view p, std::string_view cwd) {
    return posixpath::abs(p, cwd);
  }
  static bool isAbs(std::string_view p) { return posixpath::isAbs(p); }
  static std::string base(std::string_view p) { return posixpath::base(p); }
  static std::string dir(std::string_view p) { return posixpath::dir(p); }
  static std::string_view ext(std::string_view p) { return posixpath::ext(p); }
  static std::string_view volumeName(std::string_view p) { return posixpath::volumeName(p); }
  static bool same(std::string_view a, std::string_view b) { return a == b; }
};

// The non-empty elements of `p`, split where `isSep` says.
template <class IsSep>
std::vector<std::string_view> split(std::string_view p, IsSep isSep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || isSep(p[i])) {
      if (i > start) out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The elements of a path after its volume.
template <class Ops>
std::vector<std::string_view> elementsOf(std::string_view p) {
  return split(p.substr(Ops::volumeName(p).size()), Ops::isSep);
}

// Whether a Windows path element reaches a device rather than a file: its
// stem, without the spaces and dots the system drops, is a device's name.
bool namesWindowsDevice(std::string_view element) {
  std::string stem(element.substr(0, element.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

template <class Ops>
void resolvesBelowTheRoot(std::string_view rootText, std::string_view page) {
  const std::string root = Ops::abs(rootText, Ops::folder);
  if (!Ops::isAbs(root) || Ops::clean(root) != root) {
    broken("abs against an absolute folder is not clean and absolute", shown(root));
  }
  constexpr bool windows = Ops::flavour == PathFlavour::windows;
  // Only Windows takes "\\" for a separator; a POSIX name may hold it.
  const auto pageElements = split(page, [](char c) { return c == '/' || (windows && c == '\\'); });
  const bool climbs =
      std::find(pageElements.begin(), pageElements.end(), "..") != pageElements.end();

  auto resolved = resolveUnder(root, page, Ops::flavour);
  constexpr std::string_view reserved = "nombre reservado de Windows: ";
  if (!resolved && resolved.error().starts_with(reserved)) {
    const std::string name = resolved.error().substr(reserved.size());
    if (!windows || !namesWindowsDevice(name) || page.find(name) == std::string_view::npos) {
      broken("refused as a device without naming one", shown(root) + " " + shown(page));
    }
    return;
  }
  if (!resolved) {
    if (resolved.error() != "ruta fuera de la carpeta abierta") {
      broken("unexpected failure: " + resolved.error(), shown(root) + " " + shown(page));
    }
    if (!climbs) broken("a path that never climbs is refused", shown(root) + " " + shown(page));
    return;
  }
  const std::string& path = *resolved;
  const std::string detail = shown(root) + " " + shown(page) + " -> " + shown(path);
  if (Ops::clean(path) != path) broken("resolved path not clean", detail);
  if (Ops::volumeName(path) != Ops::volumeName(root)) broken("resolved on another volume", detail);
  const auto rootElements = elementsOf<Ops>(root);
  const auto elements = elementsOf<Ops>(path);
  if (elements.size() < rootElements.size() ||
      !std::equal(rootElements.begin(), rootElements.end(), elements.begin())) {
    broken("resolved outside the root", detail);
  }
  for (std::string_view e : elements) {
    if (e == "." || e == "..") broken("resolved path keeps a dot element", detail);
  }
  for (std::size_t i = rootElements.size(); windows && i < elements.size(); ++i) {
    if (namesWindowsDevice(elements[i])) broken("resolved to a device", detail);
  }
}

template <class Ops>
void pathOperationsKeepTheirPromises(std::string_view a, std::string_view b) {
  const std::string detail = shown(a) + " " + shown(b);
  const std::string cleaned = Ops::clean(a);
  if (cleaned.empty() || Ops::clean(cleaned) != cleaned) broken("clean not idempotent", detail);
  if (Ops::isAbs(cleaned) != Ops::isAbs(a)) broken("cleaning changed isAbs", detail);

  const std::string joined = Ops::join(a, b);
  if ((a.empty() && b.empty()) != joined.empty() ||
      (!joined.empty() && Ops::clean(joined) != joined)) {
    broken("join not clean", detail);
  }

  if (auto rel = Ops::rel(a, b)) {
    if (Ops::isAbs(*rel) || Ops::clean(*rel) != *rel) broken("rel not clean and relative", detail);
    // Joining "." rather than cleaning: a share's root is both "\\h\s" and
    // "\\h\s\", and join writes it the second way.
    if (!Ops::same(Ops::join(a, *rel), Ops::join(b, "."))) {
      broken("rel does not lead back to the target: " + shown(*rel), detail);
    }
  }

  const std::string made = Ops::abs(a, Ops::folder);
  if (!Ops::isAbs(made) || Ops::clean(made) != made) broken("abs not clean and absolute", detail);

  const std::string base = Ops::base(a);
  if (base.empty() || (base.size() > 1 && std::any_of(base.begin(), base.end(), Ops::isSep))) {
    broken("base is not one element", detail);
  }
  const std::string dir = Ops::dir(a);
  if (Ops::clean(dir) != dir) broken("dir not clean", detail);
  const std::string_view ext = Ops::ext(a);
  if (!a.ends_with(ext) || (!ext.empty() && ext[0] != '.') ||
      std::any_of(ext.begin(), ext.end(), Ops::isSep)) {
    broken("ext is no extension", detail);
  }
  if (!a.starts_with(Ops::volumeName(a))) broken("volume is no prefix", detail);
}

void wslSplitIsTotal(std::string_view p) {
  auto parts = wslSplit(p);
  if (!parts) return;
  if (parts->distro.empty() || parts->distro.find('\\') != std::string::npos ||
      !parts->linuxPath.starts_with('/') ||
      parts->linuxPath.find_first_of("\\\n") != std::string::npos) {
    broken("wslSplit gave a malformed split", shown(p));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = std::min(in.find('\0'), in.size());
  const std::string_view first = in.substr(0, nul);
  const std::string_view second = in.substr(std::min(nul + 1, in.size()));
  if (data[0] & 1) {
    resolvesBelowTheRoot<WinOps>(first, second);
    pathOperationsKeepTheirPromises<WinOps>(first, second);
  } else {
    resolvesBelowTheRoot<PosixOps>(first, second);
    pathOperationsKeepTheirPromises<PosixOps>(first, second);
  }
  wslSplitIsTotal(first);
  return 0;
}
