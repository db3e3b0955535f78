#include "platform/encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "platform/owned.h"

namespace twk {

namespace {

struct IconvTraits {
  using Value = iconv_t;
  using Error = int;
  static inline const iconv_t none = reinterpret_cast<iconv_t>(-1);
  static bool valid(iconv_t cd) { return cd != none; }
  static int close(iconv_t cd) { return iconv_close(cd) == 0 ? 0 : errno; }
};
using Converter = Owned<IconvTraits>;

const char* iconvName(Charset charset) {
  switch (charset) {
    case Charset::utf16le:
      return "UTF-16LE";
    case Charset::utf16be:
      return "UTF-16BE";
    case Charset::windows1252:
      break;
  }
  return "WINDOWS-1252";
}

// A converter between UTF-8 and `charset`, in the initial state. Opening one
// costs more than converting a line, and a document in Windows-1252 stops the
// converter at each byte it refuses, so each thread keeps one of each kind.
Result<iconv_t> converter(Charset charset, bool toUtf8) {
  thread_local std::array<Converter, 6> kept;
  Converter& cd = kept[static_cast<std::size_t>(charset) * 2 + (toUtf8 ? 1 : 0)];
  const char* name = iconvName(charset);
  if (!cd) cd = Converter(toUtf8 ? iconv_open("UTF-8", name) : iconv_open(name, "UTF-8"));
  if (!cd) {
    return fail(ErrorKind::unavailable,
                std::string("el sistema no sabe convertir ") + (toUtf8 ? "de " : "a ") + name);
  }
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  return cd.get();
}

// Runs iconv over `in` until it is done or stops at a unit it does not take
// (EILSEQ), or at an incomplete one at the end (EINVAL).
Result<std::size_t> convert(Charset charset, bool toUtf8, std::string_view in, std::string& out) {
  auto cd = converter(charset, toUtf8);
  if (!cd) return std::move(cd).takeError();
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char chunk[16384];
  while (inLeft > 0) {
    char* outPtr = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t done = iconv(*cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) break;
  }
  return in.size() - inLeft;
}

}  // namespace

Result<std::size_t> systemDecode(std::string_view in, Charset charset, std::string& out) {
  return convert(charset, true, in, out);
}

Result<std::size_t> systemEncode(std::string_view in, Charset charset, std::string& out) {
  return convert(charset, false, in, out);
}

}  // namespace twk
