#include "platform/random.h"

#include <vector>

namespace twk {

Result<std::string> randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (auto filled = randomBytes(buf); !filled) return std::move(filled).takeError();
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

}  // namespace twk
