// Locale-independent case mapping. Every case-insensitive comparison on the
// server (tree order, search, extensions, path names) goes through here, so
// two names compare the same way wherever they meet.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Replaces each code point by its simple Unicode lower-case mapping (one code
// point for one; "İ" becomes "i", the Kelvin sign "k"). Bytes that are not
// valid UTF-8 are copied unchanged, so any input can be lower-cased.
std::string toLowerSimple(std::string_view s);

}  // namespace twk
