// Cryptographically secure random bytes from the operating system, and the
// comparison of secrets made from them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// Fills `out` with random bytes.
Result<void> randomBytes(std::span<unsigned char> out);

// `bytes` random bytes as 2×`bytes` lower-case hexadecimal characters.
Result<std::string> randomHex(std::size_t bytes);

// Whether `given` equals `secret`, in a time that depends on their lengths
// only, never on how many leading bytes match.
bool sameSecret(std::string_view given, std::string_view secret);

}  // namespace twk
