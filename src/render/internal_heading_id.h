// Heading ids. An id comes from the raw source text of the heading's last
// line, not from the parsed title, so emphasis markers, code-span backticks,
// link destinations and entity references take part in it, and it is unique
// within one conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <cmark-gfm.h>

namespace twk {

// The source's lines as the parser numbers them (ends are LF, CRLF or a lone
// CR). Headings are looked up in ascending order, so a forward cursor serves
// them without indexing the whole source.
class SourceLines {
 public:
  explicit SourceLines(std::string_view source) : source_(source) {}
  // Line `n` (1-based) without its line end; empty past the end.
  std::string_view line(int n);

 private:
  std::size_t endOfLine(std::size_t from);

  std::string_view source_;
  int line_ = 1;            // the line the cursor is on
  std::size_t start_ = 0;   // where it starts
  std::size_t nextCr_ = 0;  // the first "\r" at or after start_ (npos: none), once searched
  bool crSearched_ = false;
};

// The raw text an id is computed from: for an ATX heading the title between
// the opening "#" run and an optional closing run; for a setext heading its
// last text line without the block-quote and list prefixes.
std::string_view headingSourceText(cmark_node* heading, SourceLines& lines);

// The id text of a title: ASCII letters lower-cased, digits kept, white space
// and "-" or "_" as "-", everything else (all non-ASCII bytes too) dropped;
// "heading" when nothing is left.
std::string headingSlug(std::string_view text);

// The ids handed out in one conversion.
class HeadingIds {
 public:
  // `slug` if it is still free, else the first free of slug-1, slug-2...
  std::string claim(std::string slug);

 private:
  std::unordered_set<std::string> used_;
  // Per slug, the suffix to try next: many equal titles stay linear.
  std::unordered_map<std::string, unsigned> nextSuffix_;
};

}  // namespace twk
