// render() must take any bytes without a crash, a leak or undefined
// behaviour, and whatever the input, every tag in its output must be one our
// renderer writes: raw HTML never gets through. Its blocks (renderBlocks,
// the same HTML) must cover the HTML end to end, each starting with a tag.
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

void checkBlocks(const twk::Rendering& rendering) {
  std::size_t end = 0;
  for (const twk::Block& block : rendering.blocks) {
    if (block.begin != end || block.end <= block.begin || rendering.html[block.begin] != '<' ||
        block.line < 1) {
      std::fprintf(stderr, "block [%zu, %zu) on line %d after %zu in:\n%s\n", block.begin,
                   block.end, block.line, end, rendering.html.c_str());
      __builtin_trap();
    }
    end = block.end;
  }
  if (end != rendering.html.size()) {
    std::fprintf(stderr, "blocks end at %zu of %zu\n", end, rendering.html.size());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  twk::Rendering rendering =
      twk::renderBlocks(std::string_view(reinterpret_cast<const char*>(data), size));
  checkBlocks(rendering);
  const std::string& html = rendering.html;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (!isOurTag(std::string_view(html).substr(at + 1))) {
      std::fprintf(stderr, "foreign tag at %zu in:\n%s\n", at, html.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
