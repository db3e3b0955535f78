// render() must take any bytes without a crash, a leak or undefined
// behaviour, and whatever the input, every tag in its output must be one our
// renderer writes: raw HTML never gets through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "render/render.h"

namespace {

constexpr std::string_view kTags[] = {"!-- raw HTML omitted -->",
                                      "a ",
                                      "a>",
                                      "blockquote>",
                                      "br>",
                                      "code>",
                                      "code ",
                                      "del>",
                                      "div ",
                                      "div>",
                                      "em>",
                                      "h1",
                                      "h2",
                                      "h3",
                                      "h4",
                                      "h5",
                                      "h6",
                                      "hr>",
                                      "img ",
                                      "input ",
                                      "li>",
                                      "li ",
                                      "ol>",
                                      "ol ",
                                      "p>",
                                      "pre>",
                                      "strong>",
                                      "sup ",
                                      "sup>",
                                      "table>",
                                      "tbody>",
                                      "td>",
                                      "td ",
                                      "th>",
                                      "th ",
                                      "thead>",
                                      "tr>",
                                      "ul>"};

bool isOurTag(std::string_view at) {
  if (at.substr(0, 1) == "/") at.remove_prefix(1);
  for (std::string_view tag : kTags) {
    if (at.substr(0, tag.size()) == tag) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string html = twk::render(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (!isOurTag(std::string_view(html).substr(at + 1))) {
      std::fprintf(stderr, "foreign tag at %zu in:\n%s\n", at, html.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
