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

Result<Rendering> convert(std::string_view markdown, bool withBlocks) {
  if (markdown.size() > kMaxSourceBytes) return fail("el documento es demasiado grande");
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  for (cmark_syntax_extension* extension : extensions()) {
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document;
  {
    std::lock_guard lock(inlinePhase);
    document.reset(cmark_parser_finish(parser.get()));
  }
  Rendering rendering;
  rendering.html.reserve(markdown.size() + markdown.size() / 4);
  writeHtml(document.get(), markdown, rendering.html, withBlocks ? &rendering.blocks : nullptr);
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

}  // namespace twk
