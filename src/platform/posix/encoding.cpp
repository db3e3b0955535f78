#include "platform/encoding.h"

#include <iconv.h>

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

// Runs iconv over `in` until it is done or stops at a unit it does not take
// (EILSEQ), or at an incomplete one at the end (EINVAL).
Result<std::size_t> convert(const char* to, const char* from, std::string_view in,
                            std::string& out) {
  Converter cd(iconv_open(to, from));
  if (!cd) {
    return fail(ErrorKind::unavailable,
                std::string("el sistema no sabe convertir de ") + from + " a " + to);
  }
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  std::size_t used = out.size();
  while (true) {
    // Room for the worst case of these charsets: three bytes of UTF-8 for one
    // of Windows-1252, two of UTF-16 for one of UTF-8.
    out.resize(used + inLeft * 3 + 16);
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t done = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    used = static_cast<std::size_t>(outPtr - out.data());
    if (done != static_cast<std::size_t>(-1) || errno != E2BIG) break;
  }
  out.resize(used);
  return in.size() - inLeft;
}

}  // namespace

Result<std::size_t> systemDecode(std::string_view in, Charset charset, std::string& out) {
  return convert("UTF-8", iconvName(charset), in, out);
}

Result<std::size_t> systemEncode(std::string_view in, Charset charset, std::string& out) {
  return convert(iconvName(charset), "UTF-8", in, out);
}

}  // namespace twk
