#include "render/render.h"

#include "app/api.h"

namespace twk {

Reply handleRender(const Request& r) {
  std::string content;
  if (auto decoded = decodeBody(r.body, {{"content", &content}}); !decoded) {
    return httpErr(400, decoded.error());
  }
  JsonWriter json;
  json.beginObject().key("html").string(render(content)).endObject();
  return writeJSON(std::move(json));
}

}  // namespace twk
