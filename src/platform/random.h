// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/result.h"

namespace twk {

// Fills `out` with random bytes.
Result<void> randomBytes(std::span<unsigned char> out);

// `bytes` random bytes as 2×`bytes` lower-case hexadecimal characters.
Result<std::string> randomHex(std::size_t bytes);

}  // namespace twk
