// JSON replies and request bodies.
#include <cstdio>
#include <optional>

#include "http/json.h"
#include "platform/escapes.h"
#include "platform/text.h"

namespace twk {

namespace {

const char* typeName(const nlohmann::json& v) { return v.type_name(); }

// The member a field reads: an exact match wins over one that differs only in case.
const nlohmann::json* findMember(const nlohmann::json& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  // Members come in ascending byte order, so of several inexact matches the lowest wins: for the
  // field "name", "NAME" is taken before "Name".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFoldAscii(it.key(), name)) return &*it;
  }
  return nullptr;
}

// The UTF-16 unit of the six-character escape starting at `at`, or nothing when the text ends too
// soon or a digit is not hexadecimal. The four digits build up from the left: for 00e9 the unit
// goes 0, 0, 14, then 14 * 16 + 9 = 233. `at` may lie past the end, which lets the caller look
// ahead unchecked.
std::optional<char16_t> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  char16_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0) return std::nullopt;
    unit = static_cast<char16_t>(unit * 16 + digit);
  }
  return unit;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The body with every "\uXXXX" escape of a surrogate that has no partner
// turned into "\uFFFD", or nothing when there is none. The JSON reader
// refuses such an escape outright, which would make the whole text unsavable.
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view body) {
  std::string out;
  // Everything in body before this index is already in out, copied or replaced. A replacement
  // moves it to 6 or more, so 0 at the end means that nothing was replaced.
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // An escaped quote never gets here, because the step over its backslash skips it too; each
    // quote seen opens or closes a string.
    if (c == '"') inString = !inString;
    if (!inString || c != '\\') continue;
    auto unit = escapedUnit(body, i);
    if (!unit) {
      ++i;  // the escaped character, which may be a quote or a backslash
      continue;
    }
    if (isHighSurrogate(*unit)) {
      auto next = escapedUnit(body, i + 6);
      if (next && isLowSurrogate(*next)) {
        // A proper pair is kept: 11 here and the loop's own step pass its 12 characters.
        i += 11;
        continue;
      }
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      out.append(body, copied, i - copied).append("\\uFFFD");
      copied = i + 6;
    }
    i += 5;
  }
  if (copied == 0) return std::nullopt;
  out.append(body, copied);
  return out;
}

// Reads a value as the library's own reader does, and stops as soon as it
// is nested deeper than `maxJsonDepth`: a body of nothing but brackets costs
// dozens of times its size in memory once read, and no request body is more
// than a flat record.
class DepthLimitedReader {
 public:
  // The false tells the library's builder not to throw on errors; failures come back as a false
  // return and a text in error_.
  explicit DepthLimitedReader(nlohmann::json& doc) : dom_(doc, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(nlohmann::json::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(nlohmann::json::number_unsigned_t n) { return dom_.number_unsigned(n); }
  bool number_float(nlohmann::json::number_float_t n, const std::string& text) {
    return dom_.number_float(n, text);
  }
  bool string(std::string& s) { return dom_.string(s); }
  bool binary(nlohmann::json::binary_t& b) { return dom_.binary(b); }
  bool key(std::string& k) { return dom_.key(k); }
  // The depth is checked before the builder sees the bracket, so a container that is too deep is
  // never created. Returning false makes the parser stop there.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // The builder is not told of the error, so the document may be left half built and must be used
  // only when the parse returned true.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    error_ = std::string("JSON no válido: ") + e.what();
    return false;
  }

  // Why the reading stopped early; "" when it did not.
  const std::string& error() const { return error_; }

 private:
  // Counts the containers now open, and each end_object or end_array takes one off. With a limit
  // of 64, the 64th nested bracket passes and the 65th fails, while siblings do not add up.
  bool deeper() {
    if (++depth_ <= maxJsonDepth) return true;
    error_ = "JSON demasiado anidado";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  std::size_t depth_ = 0;
  std::string error_;
};

Reply jsonReply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.set("Content-Type", "application/json");
  text += '\n';
  r.body = std::move(text);
  return r;
}

}  // namespace

// Commas are written late, before the next item instead of after the last one, so none is left
// dangling before a closing bracket. In {"a":1,"b":2} the 1 sets the flag, key "b" writes the
// comma and clears it, and the 2 follows its colon without one. Nesting is not checked: callers
// must pair begin with end and give a key before each member's value.
void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = false;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  // The closed object is itself a finished value in whatever encloses it, so a sibling after it
  // needs a comma.
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ += '[';
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  appendJSONString(out_, k);
  out_ += ':';
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  separate();
  appendJSONString(out_, s);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t n) {
  separate();
  out_ += std::to_string(n);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      beginObject();
      // The library keeps object members in a std::map, so they come out in
      // ascending byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      return endObject();
    case nlohmann::json::value_t::array:
      beginArray();
      for (const auto& item : v) value(item);
      return endArray();
    case nlohmann::json::value_t::string:
      return string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return boolean(v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      separate();
      // A number's dump holds nothing to escape, and it covers fractions and unsigned values above
      // the std::int64_t range that number() takes.
      out_ += v.dump();
      needComma_ = true;
      return *this;
    // Besides null itself, the library's binary and discarded values end up here and are written
    // as null.
    default:
      return null();
  }
}

Reply writeJSON(const nlohmann::json& value) {
  JsonWriter w;
  w.value(value);
  return writeJSON(std::move(w));
}

Reply writeJSON(JsonWriter&& json) { return jsonReply(200, json.take()); }

Reply httpErr(int status, std::string_view message) {
  JsonWriter w;
  w.beginObject().key("error").string(message).endObject();
  return jsonReply(status, w.take());
}

// A body of nothing but JSON whitespace counts as empty. The error text is the reader's own, set
// either by a syntax error or by the depth limit.
Result<nlohmann::json> readFirstValue(std::string_view body, bool* replaced) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return fail(ErrorKind::badRequest, "EOF");
  auto paired = replaceLoneSurrogateEscapes(body);
  if (replaced) *replaced = paired.has_value();
  // This view may point into paired, which therefore has to live until the parse is over.
  const std::string_view text = paired ? std::string_view(*paired) : body;
  nlohmann::json doc;
  DepthLimitedReader reader(doc);
  // Not strict: the first value is read and whatever follows it is not.
  const bool read = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                              nlohmann::json::input_format_t::json, false);
  if (!read) {
    return fail(ErrorKind::badRequest, reader.error());
  }
  return doc;
}

// Fields are filled in the order given, so when a later one has the wrong type, the targets before
// it have already been written; callers should not use them after a failure.
Result<DecodedBody> decodeBody(std::string_view body, std::initializer_list<BodyField> fields) {
  DecodedBody decoded;
  auto read = readFirstValue(body, &decoded.replaced);
  if (!read) return std::move(read).takeError();
  const nlohmann::json& doc = *read;
  // A body of just null succeeds and leaves every target as the caller set it.
  if (doc.is_null()) return decoded;
  if (!doc.is_object()) {
    return fail(ErrorKind::badRequest,
                std::string("cannot read JSON ") + typeName(doc) + " as an object");
  }
  for (const BodyField& f : fields) {
    const nlohmann::json* m = findMember(doc, f.name);
    // An absent member and an explicit null are treated alike: the target keeps its earlier value,
    // so defaults set by the caller survive.
    if (!m || m->is_null()) continue;
    if (std::holds_alternative<std::string*>(f.target) ||
        std::holds_alternative<std::optional<std::string>*>(f.target)) {
      if (!m->is_string()) {
        return fail(ErrorKind::badRequest, "cannot read JSON " + std::string(typeName(*m)) +
                                               " into field " + std::string(f.name) +
                                               " of type string");
      }
      if (auto text = std::get_if<std::string*>(&f.target)) {
        **text = m->get<std::string>();
      } else {
        *std::get<std::optional<std::string>*>(f.target) = m->get<std::string>();
      }
    } else if (auto flag = std::get_if<bool*>(&f.target)) {
      if (!m->is_boolean()) {
        return fail(ErrorKind::badRequest, "cannot read JSON " + std::string(typeName(*m)) +
                                               " into field " + std::string(f.name) +
                                               " of type bool");
      }
      **flag = m->get<bool>();
    }
  }
  return decoded;
}

}  // namespace twk
