// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace twk {

// `bytes` random bytes as 2×`bytes` lower-case hexadecimal characters.
Result<std::string> randomHex(std::size_t bytes);

}  // namespace twk
