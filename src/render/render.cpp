#include "render/render.h"

#include <array>
#include <exception>
#include <memory>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "platform/result.h"
#include "render/internal_arena.h"
#include "render/internal_html.h"

namespace twk {
namespace {

// Source positions feed the heading ids.
constexpr int kOptions = CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES;

// Set up once, read-only afterwards: registration is not thread-safe, lookups
// after it are.
const std::array<cmark_syntax_extension*, 4>& extensions() {
  static const std::array<cmark_syntax_extension*, 4> list = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return std::array{
        cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
        cmark_find_syntax_extension("autolink"), cmark_find_syntax_extension("tasklist")};
  }();
  return list;
}

// The document, which lives in the arena: it goes when the arena does.
Result<cmark_node*> parse(std::string_view markdown, const Arena& arena) {
  if (markdown.size() > kMaxSourceBytes) return fail("el documento es demasiado grande");
  cmark_parser* parser = cmark_parser_new_with_mem(kOptions, arena.allocator());
  for (cmark_syntax_extension* extension : extensions()) {
    cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  // Parses run on many threads at once: the table of characters that start
  // extension syntax ("~", ":", "w"…), which each parse fills for its inline
  // phase and clears afterwards, is one per thread in our build of cmark-gfm
  // (cmake/cmark-gfm-thread-local.patch).
  return cmark_parser_finish(parser);
}

Result<Rendering> convert(std::string_view markdown, bool withBlocks) {
  Arena arena;
  auto document = parse(markdown, arena);
  if (!document) return std::move(document).takeError();
  Rendering rendering;
  rendering.html.reserve(markdown.size() + markdown.size() / 4);
  writeHtml(*document, markdown, rendering.html, withBlocks ? &rendering.blocks : nullptr);
  return rendering;
}

Rendering renderWith(std::string_view markdown, bool withBlocks) {
  Result<Rendering> rendering = fail("");
  try {
    rendering = convert(markdown, withBlocks);
  } catch (const std::exception& e) {  // out of memory
    rendering = fail(e.what());
  }
  if (rendering) return std::move(rendering).value();
  std::string html = "<pre>" + rendering.error() + "</pre>";
  std::size_t size = html.size();
  return {std::move(html), {{0, size, 1}}};
}

}  // namespace

std::string render(std::string_view markdown) { return renderWith(markdown, false).html; }

Rendering renderBlocks(std::string_view markdown) { return renderWith(markdown, true); }

std::vector<std::string> imageDestinations(std::string_view markdown) {
  std::vector<std::string> found;
  try {
    Arena arena;
    auto document = parse(markdown, arena);
    if (!document) return found;
    cmark_iter* iter = cmark_iter_new(*document);
    while (cmark_iter_next(iter) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter);
      if (cmark_iter_get_event_type(iter) != CMARK_EVENT_ENTER ||
          cmark_node_get_type(node) != CMARK_NODE_IMAGE) {
        continue;
      }
      const char* url = cmark_node_get_url(node);
      found.emplace_back(url ? url : "");
    }
  } catch (const std::exception&) {  // out of memory
    found.clear();
  }
  return found;
}

}  // namespace twk
