// JSON as the API speaks it: the replies it writes and the request bodies it
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "http/http.h"
#include "platform/result.h"

namespace twk {

// Builds compact JSON text with the escaping every reply promises: "<", ">",
// "&", U+2028 and U+2029 as \u escapes and invalid UTF-8 as U+FFFD. Records
// are written field by field in their declared order, so large replies (the
// tree) go straight to text without an intermediate document.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& boolean(bool b);
  JsonWriter& number(std::int64_t n);
  JsonWriter& null();
  // Any parsed value; object keys come out in ascending byte order.
  JsonWriter& value(const nlohmann::json& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

// The success reply of every JSON endpoint: 200, "application/json", the
// JSON text and a line feed.
Reply writeJSON(const nlohmann::json& value);
Reply writeJSON(JsonWriter&& json);
// The failure reply of every JSON endpoint: {"error": message}.
Reply httpErr(int status, std::string_view message);

// How deeply arrays and objects of a request body may nest.
inline constexpr std::size_t maxJsonDepth = 64;

// The first JSON value of a request body; whatever follows it is not read.
// Fails with "EOF" for an empty body, with "JSON no válido: " and the JSON
// reader's message for bad syntax, and with "JSON demasiado anidado" as soon
// as the reading gets deeper than `maxJsonDepth`, before the rest is read. An escaped surrogate
// without its pair (a page's JSON.stringify writes one for a lone surrogate in the text) is read as
// U+FFFD, and `replaced`, when given, tells whether that happened.
Result<nlohmann::json> readFirstValue(std::string_view body, bool* replaced = nullptr);

// One member of a request body's record. Members match field names without
// regard to letter case; unknown members are ignored, absent ones stay empty
// (an optional text stays without a value: absent and empty differ there).
struct BodyField {
  std::string_view name;
  std::variant<std::string*, std::optional<std::string>*, bool*> target;
};

// What reading a body found besides its fields: whether a lone surrogate
// escape was read as U+FFFD (replies say so as "replaced").
struct DecodedBody {
  bool replaced = false;
};

// Reads the first JSON value of a request body into the given fields. Fails
// as readFirstValue does, or with a message naming a member of the wrong type.
Result<DecodedBody> decodeBody(std::string_view body, std::initializer_list<BodyField> fields);

}  // namespace twk
