#include "platform/path.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace twk {

namespace {

// The two flavours differ only in these few rules; every operation below is
// written once against them.
struct WinRules {
  static constexpr char sep = '\\';
  static bool isSep(char c) { return c == '\\' || c == '/'; }

  // "C:" (an ASCII letter and a colon), or "\\host\share" where neither name
  // is empty or begins with "." (which would be a device path such as \\.\).
  static size_t volumeLen(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isAsciiLetter(p[0])) return 2;
    if (p.size() < 5 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2]) || p[2] == '.') return 0;
    size_t n = 3;
    while (n < p.size() - 1 && !isSep(p[n])) ++n;
    if (n >= p.size() - 1) return 0;
    ++n;  // the share name starts here
    if (isSep(p[n]) || p[n] == '.') return 0;
    while (n < p.size() && !isSep(p[n])) ++n;
    return n;
  }

  // Windows compares names without case.
  static bool sameName(std::string_view a, std::string_view b) { return equalFoldSimple(a, b); }
};

struct PosixRules {
  static constexpr char sep = '/';
  static bool isSep(char c) { return c == '/'; }
  static size_t volumeLen(std::string_view) { return 0; }
  static bool sameName(std::string_view a, std::string_view b) { return a == b; }
};

// A volume longer than a drive is a UNC share.
bool isShare(size_t volumeLen) { return volumeLen > 2; }

// A relative path whose first element reads as a drive ("C:" after
// "x\..\") would turn into a drive path; ".\" in front keeps it relative.
template <class R>
void keepRelative(std::string& p) {
  if (R::volumeLen(p) != 0) p.insert(0, {'.', R::sep});
}

template <class R>
std::string cleanPath(std::string_view p) {
  size_t volLen = R::volumeLen(p);
  std::string out(p.substr(0, volLen));
  for (char& c : out) {
    if (R::isSep(c)) c = R::sep;
  }
  std::string_view rest = p.substr(volLen);
  if (rest.empty()) {
    if (!isShare(volLen)) out += '.';
    return out;
  }

  const bool rooted = R::isSep(rest[0]);
  const size_t start = out.size();
  if (rooted) out += R::sep;
  // ".." never removes what lies before `floor`: the root, or the run of
  // ".." that a relative path cannot resolve.
  size_t floor = out.size();
  size_t r = 0;
  while (r < rest.size()) {
    if (R::isSep(rest[r])) {
      ++r;
      continue;
    }
    size_t end = r;
    while (end < rest.size() && !R::isSep(rest[end])) ++end;
    std::string_view elem = rest.substr(r, end - r);
    r = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t w = out.size() - 1;
        while (w > floor && out[w] != R::sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() > start) out += R::sep;
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > start + (rooted ? 1 : 0)) out += R::sep;
    out += elem;
  }
  if (volLen == 0 && !rooted) keepRelative<R>(out);
  if (out.size() == start) out += '.';
  return out;
}

template <class R>
std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == R::sep) {
      ++i;
      continue;
    }
    size_t end = p.find(R::sep, i);
    if (end == std::string_view::npos) end = p.size();
    // A clean path holds "." only in front of a name that reads as a drive.
    if (p.substr(i, end - i) != ".") out.push_back(p.substr(i, end - i));
    i = end;
  }
  return out;
}

template <class R>
Result<std::string> relPath(std::string_view basePath, std::string_view targetPath) {
  const std::string base = cleanPath<R>(basePath);
  const std::string target = cleanPath<R>(targetPath);
  const size_t baseVol = R::volumeLen(base);
  const size_t targetVol = R::volumeLen(target);
  auto restOf = [](std::string_view p, size_t vol) {
    std::string_view rest = p.substr(vol);
    if (rest == ".") return std::string_view();
    // A share alone stands for its top folder, as "\\host\share\" does.
    if (rest.empty() && isShare(vol)) return std::string_view(&R::sep, 1);
    return rest;
  };
  const std::string_view b = restOf(base, baseVol);
  const std::string_view t = restOf(target, targetVol);
  const bool baseRooted = !b.empty() && b[0] == R::sep;
  const bool targetRooted = !t.empty() && t[0] == R::sep;
  if (baseRooted != targetRooted || !R::sameName(std::string_view(base).substr(0, baseVol),
                                                 std::string_view(target).substr(0, targetVol))) {
    return fail("no se puede expresar " + target + " respecto de " + base);
  }

  const auto be = elements<R>(b);
  const auto te = elements<R>(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && R::sameName(be[common], te[common])) {
    ++common;
  }
  // Climbing out of an unresolved ".." of the base would need names the base
  // does not tell.
  if (common < be.size() && be[common] == "..") {
    return fail("no se puede expresar " + target + " respecto de " + base);
  }
  std::string out;
  for (size_t i = common; i < be.size(); ++i) {
    if (!out.empty()) out += R::sep;
    out += "..";
  }
  for (size_t i = common; i < te.size(); ++i) {
    if (!out.empty()) out += R::sep;
    out += te[i];
  }
  keepRelative<R>(out);
  if (out.empty()) out += '.';
  return out;
}

template <class R>
std::string basePart(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && R::isSep(p.back())) p.remove_suffix(1);
  p.remove_prefix(R::volumeLen(p));
  size_t i = p.size();
  while (i > 0 && !R::isSep(p[i - 1])) --i;
  p.remove_prefix(i);
  if (p.empty()) return std::string(1, R::sep);
  return std::string(p);
}

// Everything up to the last separator after the volume, cleaned.
template <class R>
std::string dirPart(std::string_view p) {
  const size_t vol = R::volumeLen(p);
  size_t i = p.size();
  while (i > vol && !R::isSep(p[i - 1])) --i;
  return cleanPath<R>(p.substr(0, i));
}

template <class R>
std::string_view extPart(std::string_view p) {
  for (size_t i = p.size(); i > 0 && !R::isSep(p[i - 1]); --i) {
    if (p[i - 1] == '.') return p.substr(i - 1);
  }
  return {};
}

}  // namespace

namespace winpath {

bool isSep(char c) { return WinRules::isSep(c); }

std::string_view volumeName(std::string_view p) { return p.substr(0, WinRules::volumeLen(p)); }

bool isAbs(std::string_view p) {
  const size_t vol = WinRules::volumeLen(p);
  if (vol == 0) return false;
  if (isShare(vol)) return true;
  return p.size() > vol && isSep(p[vol]);
}

std::string clean(std::string_view p) { return cleanPath<WinRules>(p); }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  // Only a first element that is a share makes a share: "\\" and
  // "host\share" are the rooted path "\host\share".
  std::string head;
  if (a.size() >= 2 && isSep(a[0]) && isSep(a[1]) && !isShare(WinRules::volumeLen(a))) {
    head = clean(a);
    a = head;
  }
  std::string joined(a);
  if (a.size() == 2 && WinRules::volumeLen(a) == 2) {
    // "C:" + "x" stays relative to the drive's current folder.
  } else if (isSep(a.back())) {
    // Dropping the second element's leading separators keeps "\" + "\host\share"
    // from turning into a UNC path.
    while (!b.empty() && isSep(b.front())) b.remove_prefix(1);
  } else {
    joined += sep;
  }
  joined += b;
  return clean(joined);
}

Result<std::string> rel(std::string_view base, std::string_view target) {
  return relPath<WinRules>(base, target);
}

std::string abs(std::string_view p, std::string_view cwd) {
  if (isAbs(p)) return clean(p);
  const std::string_view cwdVolume = volumeName(cwd);
  if (volumeName(p).empty()) {
    if (!p.empty() && isSep(p[0])) return clean(std::string(cwdVolume) + std::string(p));
    return join(cwd, p);
  }
  const std::string_view drive = p.substr(0, 2);
  if (equalFoldSimple(drive, cwdVolume)) return join(cwd, p.substr(2));
  return clean(std::string(drive) + sep + std::string(p.substr(2)));
}

std::string base(std::string_view p) { return basePart<WinRules>(p); }

std::string dir(std::string_view p) { return dirPart<WinRules>(p); }

std::string_view ext(std::string_view p) { return extPart<WinRules>(p); }

namespace {

// Whether one element names a device: what comes before its first dot,
// without the trailing spaces and dots the system drops, is a device's name.
bool namesDevice(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  for (std::string_view device : {"con", "prn", "aux", "nul"}) {
    if (equalFoldAscii(stem, device)) return true;
  }
  if (stem.size() != 4 || !(startsWithFoldAscii(stem, "com") || startsWithFoldAscii(stem, "lpt"))) {
    return false;
  }
  return stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string_view deviceName(std::string_view p) {
  p.remove_prefix(WinRules::volumeLen(p));
  while (!p.empty()) {
    const size_t end = std::min(p.find_first_of("\\/"), p.size());
    if (std::string_view element = p.substr(0, end); namesDevice(element)) return element;
    p.remove_prefix(std::min(end + 1, p.size()));
  }
  return {};
}

}  // namespace winpath

namespace posixpath {

bool isSep(char c) { return PosixRules::isSep(c); }

std::string_view volumeName(std::string_view) { return {}; }

bool isAbs(std::string_view p) { return !p.empty() && p[0] == sep; }

std::string clean(std::string_view p) { return cleanPath<PosixRules>(p); }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  joined += sep;
  joined += b;
  return clean(joined);
}

Result<std::string> rel(std::string_view base, std::string_view target) {
  return relPath<PosixRules>(base, target);
}

std::string abs(std::string_view p, std::string_view cwd) {
  if (isAbs(p)) return clean(p);
  return join(cwd, p);
}

std::string base(std::string_view p) { return basePart<PosixRules>(p); }

std::string dir(std::string_view p) { return dirPart<PosixRules>(p); }

std::string_view ext(std::string_view p) { return extPart<PosixRules>(p); }

}  // namespace posixpath

}  // namespace twk
