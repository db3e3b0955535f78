#include "render/internal_heading_id.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace twk {
namespace {

// `line` starts at the heading's "#" run. The closing run is cut from the
// whole line, as the parser does, so "## ##" leaves an empty title.
std::string_view atxTitle(std::string_view line) {
  line = trimRight(line, isAsciiSpace);
  std::size_t lastText = line.find_last_not_of('#');
  if (lastText != std::string_view::npos && lastText + 1 < line.size() && isBlank(line[lastText])) {
    line = trimRight(line.substr(0, lastText), isAsciiSpace);
  }
  std::size_t afterRun = line.find_first_not_of('#');
  if (afterRun == std::string_view::npos) return {};
  return trimLeft(line.substr(afterRun), isBlank);
}

// A continuation line of a setext heading still carries the prefixes of the
// containers around it ("> ", list indentation), or none when it is a lazy
// continuation.
std::string_view withoutContainerPrefixes(std::string_view line, cmark_node* heading) {
  std::vector<cmark_node*> containers;
  for (cmark_node* n = cmark_node_parent(heading); n; n = cmark_node_parent(n)) {
    containers.push_back(n);
  }
  for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
    switch (cmark_node_get_type(*it)) {
      case CMARK_NODE_BLOCK_QUOTE: {
        std::size_t i = 0;
        while (i < 3 && i < line.size() && line[i] == ' ') ++i;
        if (i == line.size() || line[i] != '>') return line;  // lazy: no inner prefixes either
        line.remove_prefix(i + 1);
        if (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        break;
      }
      case CMARK_NODE_ITEM:
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        // Only indentation; the id ignores leading white space anyway.
        line = trimLeft(line, isBlank);
        break;
      default:
        break;
    }
  }
  return line;
}

// The last line an inline node of the heading reports. Not quite the last
// title line: when the paragraph began with link reference definitions, the
// parser counts the title's lines from the first definition's line.
int lastInlineLine(cmark_node* heading) {
  int last = cmark_node_get_start_line(heading);
  cmark_iter* iter = cmark_iter_new(heading);
  while (cmark_iter_next(iter) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(iter);
    if (n == heading) continue;
    last = std::max({last, cmark_node_get_start_line(n), cmark_node_get_end_line(n)});
  }
  cmark_iter_free(iter);
  return last;
}

bool isSetextUnderline(std::string_view text) {
  text = trimSpace(text);
  return !text.empty() && (text.find_first_not_of('=') == std::string_view::npos ||
                           text.find_first_not_of('-') == std::string_view::npos);
}

}  // namespace

// Carriage returns are rare, so each is searched for once, not per line.
std::size_t SourceLines::endOfLine(std::size_t from) {
  if (!crSearched_ || (nextCr_ != std::string_view::npos && nextCr_ < from)) {
    nextCr_ = source_.find('\r', from);
    crSearched_ = true;
  }
  const void* lf = std::memchr(source_.data() + from, '\n', source_.size() - from);
  std::size_t end = lf ? static_cast<const char*>(lf) - source_.data() : source_.size();
  return std::min(end, nextCr_);
}

std::string_view SourceLines::line(int n) {
  if (n < line_) {
    line_ = 1;
    start_ = 0;
    crSearched_ = false;
  }
  while (line_ < n && start_ < source_.size()) {
    std::size_t end = endOfLine(start_);
    if (end == source_.size()) {
      start_ = end;
      break;
    }
    bool crlf = source_[end] == '\r' && end + 1 < source_.size() && source_[end + 1] == '\n';
    start_ = end + (crlf ? 2 : 1);
    ++line_;
  }
  if (line_ != n) return {};
  return source_.substr(start_, endOfLine(start_) - start_);
}

std::string_view headingSourceText(cmark_node* heading, SourceLines& lines) {
  int first = cmark_node_get_start_line(heading);
  std::size_t column = static_cast<std::size_t>(std::max(cmark_node_get_start_column(heading), 1));
  std::string_view firstLine = lines.line(first);
  firstLine.remove_prefix(std::min(column - 1, firstLine.size()));
  // An ATX heading is one line; a setext heading ends on its underline, a
  // later line.
  if (cmark_node_get_end_line(heading) == first) {
    return atxTitle(trimLeft(firstLine, isBlank));
  }
  // The title ends right above its underline, which the parser's end
  // position does not tell reliably either. Lines are read in ascending
  // order, which keeps the cursor of `lines` moving forward.
  int last = lastInlineLine(heading);
  std::string_view lastText = lines.line(last);
  std::string_view previous = lastText;
  for (int n = last + 1; n <= cmark_node_get_end_line(heading); ++n) {
    std::string_view text = lines.line(n);
    if (isSetextUnderline(withoutContainerPrefixes(text, heading))) {
      last = n - 1;
      lastText = previous;
      break;
    }
    previous = text;
  }
  if (last == first) return firstLine;
  return withoutContainerPrefixes(lastText, heading);
}

std::string headingSlug(std::string_view text) {
  text = trimSpace(text);
  std::string slug;
  slug.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += ch;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '_') {
      slug += '-';
    }
  }
  if (slug.empty()) slug = "heading";
  return slug;
}

std::string HeadingIds::claim(std::string slug) {
  if (used_.insert(slug).second) return slug;
  unsigned& next = nextSuffix_[slug];
  for (;;) {
    std::string candidate = slug + '-' + std::to_string(++next);
    if (used_.insert(candidate).second) return candidate;
  }
}

}  // namespace twk
