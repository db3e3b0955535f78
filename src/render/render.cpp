#include "render/render.h"

#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "platform/result.h"
#include "render/html.h"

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

// cmark-gfm keeps the characters that start extension syntax ("~", ":", "w"…)
// in one global table, which every parse fills when its inline phase begins
// and clears when it ends; two inline phases at once would lose strikethrough
// and autolinks in one of them. Block parsing and our renderer still run in
// parallel.
std::mutex inlinePhase;

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

using Document = std::unique_ptr<cmark_node, NodeFree>;

Result<Document> parse(std::string_view markdown) {
  if (markdown.size() > kMaxSourceBytes) return fail("el documento es demasiado grande");
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  for (cmark_syntax_extension* extension : extensions()) {
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::lock_guard lock(inlinePhase);
  return Document(cmark_parser_finish(parser.get()));
}

Result<Rendering> convert(std::string_view markdown, bool withBlocks) {
  auto document = parse(markdown);
  if (!document) return std::move(document).takeError();
  Rendering rendering;
  rendering.html.reserve(markdown.size() + markdown.size() / 4);
  writeHtml(document->get(), markdown, rendering.html, withBlocks ? &rendering.blocks : nullptr);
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
    auto document = parse(markdown);
    if (!document) return found;
    struct IterFree {
      void operator()(cmark_iter* i) const { cmark_iter_free(i); }
    };
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document->get()));
    while (cmark_iter_next(iter.get()) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (cmark_iter_get_event_type(iter.get()) != CMARK_EVENT_ENTER ||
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
