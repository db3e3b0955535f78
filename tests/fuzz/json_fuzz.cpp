// The request-body reader and the reply writer, held to each other and to
// the JSON library, for any bytes:
// - the writer's string is JSON that reads back as the bytes it was given,
//   each byte that is not valid UTF-8 as U+FFFD, and holds no character a
//   page could misread ("<", ">", "&", U+2028, U+2029);
// - whatever `decodeBody` accepts, written back by the writer and decoded
//   again, gives the same field values;
// - any value `readFirstValue` accepts comes out of `writeJSON` as JSON that
//   reads back as the same value;
// - `readFirstValue` reads what the library's own reader reads, as long as it
//   nests no deeper than `maxJsonDepth`, and refuses anything deeper with
//   "JSON demasiado anidado".
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "http/json.h"
#include "property.h"

namespace {

using namespace twk;
using fuzz::broken;
using fuzz::shown;

void writerKeepsText(std::string_view bytes) {
  const std::string text = JsonWriter().string(bytes).take();
  for (std::string_view unsafe : {"<", ">", "&", "\u2028", "\u2029"}) {
    if (text.find(unsafe) != std::string::npos) broken("unescaped character", shown(text));
  }
  for (unsigned char c : text) {
    if (c < 0x20) broken("raw control character", shown(text));
  }
  const auto read = nlohmann::json::parse(text, nullptr, false);
  if (!read.is_string()) broken("the writer's string is no JSON string", shown(text));
  if (read.get_ref<const std::string&>() != fuzz::replaceInvalid(bytes)) {
    broken("the writer's string reads back as other text", shown(bytes) + "\n" + shown(text));
  }
}

struct Fields {
  std::string path, content;
  bool flag = false;
  bool operator==(const Fields&) const = default;
};

Result<DecodedBody> decodeFields(std::string_view body, Fields& f) {
  return decodeBody(body, {{"path", &f.path}, {"Content", &f.content}, {"flag", &f.flag}});
}

void decodedFieldsSurviveARoundTrip(std::string_view body) {
  Fields first;
  auto decoded = decodeFields(body, first);
  if (!decoded) {
    if (decoded.error().empty()) broken("a failure without a message", shown(body));
    return;
  }
  JsonWriter w;
  w.beginObject();
  w.key("path").string(first.path).key("Content").string(first.content);
  w.key("flag").boolean(first.flag).endObject();
  Fields second;
  auto again = decodeFields(w.text(), second);
  if (!again) broken("written fields do not decode: " + again.error(), shown(w.text()));
  if (second != first) broken("written fields decode to other values", shown(w.text()));
}

// The library keeps numbers too large for a double as infinity, which JSON
// cannot spell; the writer sends null for them.
nlohmann::json finite(nlohmann::json v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return nullptr;
  if (v.is_structured()) {
    for (auto& item : v) item = finite(std::move(item));
  }
  return v;
}

void writtenValuesReadBack(std::string_view body) {
  auto value = readFirstValue(body);
  if (!value) return;
  const Reply reply = writeJSON(*value);
  if (reply.status != 200 || !reply.body.ends_with('\n')) {
    broken("not a JSON success reply", shown(reply.body));
  }
  const auto read = nlohmann::json::parse(reply.body, nullptr, false);
  if (read.is_discarded() || read != finite(*value)) {
    broken("a written value reads back as another", shown(body) + "\n" + shown(reply.body));
  }
}

std::size_t depthOf(const nlohmann::json& v) {
  std::size_t deepest = 0;
  if (v.is_structured()) {
    for (const auto& item : v) deepest = std::max(deepest, depthOf(item));
    ++deepest;
  }
  return deepest;
}

void readsWhatTheLibraryReadsUpToTheDepthLimit(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  nlohmann::json expected;
  try {
    // The library's stream reader, which also leaves what follows unread.
    std::istringstream in{std::string(body)};
    in >> expected;
  } catch (const nlohmann::json::exception&) {
    return;
  }
  const auto got = readFirstValue(body);
  if (depthOf(expected) > maxJsonDepth) {
    if (got || got.error() != "JSON demasiado anidado") {
      broken("a value nested too deeply is not refused as such", shown(body));
    }
    return;
  }
  if (!got) broken("a value the library reads is refused: " + got.error(), shown(body));
  if (*got != expected) broken("a value reads as another than the library's", shown(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  writerKeepsText(bytes);
  decodedFieldsSurviveARoundTrip(bytes);
  writtenValuesReadBack(bytes);
  readsWhatTheLibraryReadsUpToTheDepthLimit(bytes);
  return 0;
}
