// The escapes text takes on its way to the page and back: URL percent
// escapes, the page's form of a path, JSON string literals, HTML character
// references and Base64.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Appends the byte `c` as "%XX", upper-case hex.
void appendPercentEscape(std::string& out, unsigned char c);

// "%XX" escapes every byte not in `keep` and not an ASCII letter or digit.
std::string percentEncode(std::string_view s, std::string_view keep);

// "%XX"-escapes every byte of `s` that is not allowed unescaped in a URL path
// segment.
inline std::string escapePathSegment(std::string_view s) { return percentEncode(s, "-_.~$&+:=@"); }

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); fails on a
// malformed escape.
bool percentDecode(std::string_view s, bool plusIsSpace, std::string& out);

// A path as the page gets it. On POSIX a name is any bytes, which JSON cannot
// carry when they are not UTF-8: each byte that is not part of a character
// goes as U+FFFD followed by its value in two upper-case hex digits
// ("caf\xe9.md" as "caf\uFFFDE9.md"), and so does each byte of a U+FFFD the
// name holds itself, so that different names never look alike. Valid UTF-8
// without U+FFFD, which is nearly every name, is left as it is.
std::string toPageForm(std::string_view bytes);
// The bytes a path of the page stands for: U+FFFD and two hex digits from 80
// to FF is that byte; everything else is itself.
std::string fromPageForm(std::string_view page);

// Appends `s` as a JSON string literal: quoted, with "<", ">", "&", U+2028
// and U+2029 as \u escapes (so the text is safe inside a page's script) and
// bytes that are not valid UTF-8 as U+FFFD.
void appendJSONString(std::string& out, std::string_view s);
// `appendJSONString` into a new string.
std::string quoteJSON(std::string_view s);

// Text as HTML character data or attribute value: "&", "<", ">", '"' and
// "'" as character references.
std::string escapeHTML(std::string_view s);

// Decodes Base64 (the standard alphabet, padded to a multiple of four
// characters, no line breaks); fails on anything else.
bool base64Decode(std::string_view s, std::string& out);

}  // namespace twk
