#include "platform/encoding.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"
#include "platform/win32/win32.h"

namespace twk {

namespace {

constexpr UINT windows1252 = 1252;

// The UTF-16 of `in` in code page `cp`; nothing when a byte has no
// character there.
std::optional<std::wstring> widenFrom(UINT cp, std::string_view in) {
  if (in.empty()) return std::wstring();
  const int size = static_cast<int>(in.size());
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), n);
  return out;
}

// `in` in code page `cp`; nothing when a character has no bytes there, or,
// for UTF-8, when a surrogate stands alone. Never a "best fit" look-alike,
// never the default character.
std::optional<std::string> narrowTo(UINT cp, std::wstring_view in) {
  if (in.empty()) return std::string();
  const int size = static_cast<int>(in.size());
  const DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* usedDefault = cp == CP_UTF8 ? nullptr : &defaulted;
  const int n = WideCharToMultiByte(cp, flags, in.data(), size, nullptr, 0, nullptr, usedDefault);
  if (n == 0 || defaulted) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, flags, in.data(), size, out.data(), n, nullptr, usedDefault);
  return out;
}

// UTF-16 code units from bytes in the given order; an odd last byte is left
// out.
std::wstring unitsOf(std::string_view bytes, bool bigEndian) {
  std::wstring units(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<wchar_t>(bigEndian ? first << 8 | second : second << 8 | first);
  }
  return units;
}

void appendUnits(std::wstring_view units, bool bigEndian, std::string& out) {
  for (const wchar_t unit : units) {
    const auto high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
}

bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Converts `in` whole when `convert` takes it; otherwise one unit after the
// other (`unitLength` measures the unit at the front) up to the first one it
// refuses. The calls answer only whether all went well, not where it did
// not.
template <class Convert, class UnitLength>
std::size_t convertRun(std::string_view in, std::string& out, Convert convert,
                       UnitLength unitLength) {
  if (auto whole = convert(in)) {
    out += *whole;
    return in.size();
  }
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t n = std::min(unitLength(in.substr(at)), in.size() - at);
    auto piece = convert(in.substr(at, n));
    if (!piece) break;
    out += *piece;
    at += n;
  }
  return at;
}

}  // namespace

Result<std::size_t> systemDecode(std::string_view in, Charset charset, std::string& out) {
  if (charset == Charset::windows1252) {
    return convertRun(
        in, out,
        [](std::string_view bytes) -> std::optional<std::string> {
          auto wide = widenFrom(windows1252, bytes);
          if (!wide) return std::nullopt;
          return narrowTo(CP_UTF8, *wide);
        },
        [](std::string_view) { return std::size_t{1}; });
  }
  const bool bigEndian = charset == Charset::utf16be;
  return convertRun(
      in, out,
      [bigEndian](std::string_view bytes) -> std::optional<std::string> {
        if (bytes.size() % 2 != 0) return std::nullopt;
        return narrowTo(CP_UTF8, unitsOf(bytes, bigEndian));
      },
      [bigEndian](std::string_view bytes) {
        const std::wstring units = unitsOf(bytes.substr(0, 4), bigEndian);
        if (units.empty()) return bytes.size();
        return std::size_t{isHighSurrogate(units[0]) && units.size() == 2 ? 4u : 2u};
      });
}

Result<std::size_t> systemEncode(std::string_view in, Charset charset, std::string& out) {
  if (charset != Charset::windows1252) {
    appendUnits(win32::widen(in), charset == Charset::utf16be, out);
    return in.size();
  }
  return convertRun(
      in, out, [](std::string_view text) { return narrowTo(windows1252, win32::widen(text)); },
      [](std::string_view text) { return decodeUtf8(text).length; });
}

}  // namespace twk
