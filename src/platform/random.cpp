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

bool sameSecret(std::string_view given, std::string_view secret) {
  // The length of a secret is no secret; its bytes are all looked at,
  // whatever the first difference, so the time taken tells a guesser nothing
  // about how close the guess came.
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

}  // namespace twk
