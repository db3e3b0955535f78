// Markdown to HTML: the one converter behind the preview, the live preview
// and the print page. CommonMark with the GitHub extensions (tables,
// strikethrough, autolinks, task lists) and footnotes, parsed by cmark-gfm and
// written by our own renderer, so the markup is exactly the one the page and
// its style sheets rely on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The largest source render() converts. cmark-gfm aborts the process when one
// of its buffers would pass 1 GiB (and a NUL byte grows to three), so larger
// sources are refused with a message instead.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{256} << 20;

// Converts Markdown source (UTF-8 expected) to an HTML fragment, without a
// document wrapper. Never fails from the caller's point of view: when the
// converter cannot produce a document (a source above kMaxSourceBytes, no
// memory) the result is "<pre>", its message and "</pre>". Safe to call from
// any number of threads at once.
std::string render(std::string_view markdown);

// A top-level block of a rendering: the bytes [begin, end) of its HTML and
// the source line (from 1) it starts on. The footnotes, written after
// everything else, are one block starting on the line of the first one.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  int line = 1;
};

struct Rendering {
  std::string html;
  std::vector<Block> blocks;  // in order, together covering all of html
};

// The same HTML as render, cut into its top-level blocks, so that a page can
// replace only the blocks that changed and match blocks to source lines.
Rendering renderBlocks(std::string_view markdown);

// The destinations of the images in a Markdown source, in document order, as
// the renderer writes them before escaping (entities and backslash escapes
// resolved). Nothing for a source render() refuses.
std::vector<std::string> imageDestinations(std::string_view markdown);

}  // namespace twk
