#include "render/internal_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cmark-gfm-core-extensions.h>

#include "platform/escapes.h"
#include "platform/text.h"
#include "render/internal_heading_id.h"

namespace twk {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kOmitted = "<!-- raw HTML omitted -->";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes that text and attribute values cannot carry as they are.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : {'&', '<', '>', '"', '\0'}) special[c] = true;
  return special;
}();

void appendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* run = p;
    while (p < end && !kNeedsEscape[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) return;
    switch (*p++) {
      case '&':
        out += "&amp;"sv;
        break;
      case '<':
        out += "&lt;"sv;
        break;
      case '>':
        out += "&gt;"sv;
        break;
      case '"':
        out += "&quot;"sv;
        break;
      default:
        out += kReplacement;
        break;
    }
  }
}

void appendEscaped(std::string& out, const char* text) {
  if (text) appendEscaped(out, std::string_view(text));
}

// Schemes that run code or reach local files when clicked or loaded; inline
// images in the common raster formats stay allowed.
bool isDangerousUrl(std::string_view url) {
  if (startsWithFoldAscii(url, "data:image/")) {
    std::string_view format = url.substr(11);
    for (std::string_view safe : {"png;", "gif;", "jpeg;", "webp;"}) {
      if (startsWithFoldAscii(format, safe)) return false;
    }
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
    if (startsWithFoldAscii(url, scheme)) return true;
  }
  return false;
}

// Bytes that stand in a destination as they are: letters, digits and
// ! # $ & ' ( ) * + , - . / : ; = ? @ _ ~
constexpr auto kUrlSafe = [] {
  std::array<bool, 256> safe{};
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = safe[c - 'a' + 'A'] = true;
  for (unsigned char c : std::string_view("!#$&'()*+,-./:;=?@_~")) safe[c] = true;
  return safe;
}();

// The destination percent-encoded, then escaped for a double-quoted
// attribute (after encoding only "&" is left to escape).
void appendUrl(std::string& out, const char* destination) {
  std::string_view url = destination ? destination : "";
  if (isDangerousUrl(url)) return;
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c == '&') {
      out += "&amp;"sv;
    } else if (kUrlSafe[c] || (c == '%' && i + 2 < url.size() && hexValue(url[i + 1]) >= 0 &&
                               hexValue(url[i + 2]) >= 0)) {
      out += static_cast<char>(c);
    } else {
      appendPercentEscape(out, c);
    }
  }
}

void appendTitle(std::string& out, const char* title) {
  if (!title || !*title) return;
  out += " title=\""sv;
  appendEscaped(out, title);
  out += '"';
}

bool isTightParagraph(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  cmark_node* list = item ? cmark_node_parent(item) : nullptr;
  return list && cmark_node_get_type(list) == CMARK_NODE_LIST && cmark_node_get_list_tight(list);
}

bool isTaskItem(cmark_node* node) {
  return cmark_node_get_type(node) == CMARK_NODE_ITEM &&
         std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0;
}

// The number the parser gave a footnote reference.
std::size_t footnoteNumber(cmark_node* reference) {
  const char* literal = cmark_node_get_literal(reference);
  std::size_t n = 0;
  if (literal) std::from_chars(literal, literal + std::strlen(literal), n);
  return n;
}

class HtmlWriter {
 public:
  HtmlWriter(std::string_view source, std::string& out, std::vector<Block>* blocks)
      : lines_(source), out_(out), blocks_(blocks) {}

  void write(cmark_node* document) {
    prepareFootnotes(document);
    std::size_t firstBlock = blocks_ ? blocks_->size() : 0;
    cmark_iter* iter = cmark_iter_new(document);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter);
      bool entering = event == CMARK_EVENT_ENTER;
      if (altOf_) {
        writeAltText(node, entering);
      } else {
        if (entering && blocks_ && startsBlock(node, document)) {
          blocks_->push_back({out_.size(), 0, blockLine(node)});
        }
        writeNode(node, entering);
      }
    }
    cmark_iter_free(iter);
    if (!blocks_) return;
    for (std::size_t i = firstBlock; i < blocks_->size(); ++i) {
      (*blocks_)[i].end = i + 1 < blocks_->size() ? (*blocks_)[i + 1].begin : out_.size();
    }
  }

 private:
  // A paragraph whose last line a table took for its header row is left
  // without a source position; it counts as starting where the block before
  // it does, or on the first line.
  int blockLine(cmark_node* node) const {
    int line = cmark_node_get_start_line(node);
    if (line >= 1) return line;
    return blocks_->empty() ? 1 : blocks_->back().line;
  }

  // Every block of the document starts on a line of its own, so a block's
  // markup begins where the previous one's ends. The footnote definitions
  // all go into the one list of footnotes.
  static bool startsBlock(cmark_node* node, cmark_node* document) {
    if (cmark_node_parent(node) != document) return false;
    if (cmark_node_get_type(node) != CMARK_NODE_FOOTNOTE_DEFINITION) return true;
    cmark_node* previous = cmark_node_previous(node);
    return !previous || cmark_node_get_type(previous) != CMARK_NODE_FOOTNOTE_DEFINITION;
  }

  void writeNode(cmark_node* node, bool entering) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        cr();
        out_ += entering ? "<blockquote>\n"sv : "</blockquote>\n"sv;
        break;
      case CMARK_NODE_LIST:
        writeList(node, entering);
        break;
      case CMARK_NODE_ITEM:
        writeItem(node, entering);
        break;
      case CMARK_NODE_CODE_BLOCK:
        writeCodeBlock(node);
        break;
      case CMARK_NODE_HTML_BLOCK:
        cr();
        out_ += kOmitted;
        out_ += '\n';
        break;
      case CMARK_NODE_PARAGRAPH:
        writeParagraph(node, entering);
        break;
      case CMARK_NODE_HEADING:
        writeHeading(node, entering);
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        cr();
        out_ += "<hr>\n"sv;
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        writeFootnote(node, entering);
        break;
      case CMARK_NODE_TEXT:
        appendEscaped(out_, cmark_node_get_literal(node));
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out_ += "<br>\n"sv;
        break;
      case CMARK_NODE_CODE:
        out_ += "<code>"sv;
        appendEscaped(out_, cmark_node_get_literal(node));
        out_ += "</code>"sv;
        break;
      case CMARK_NODE_HTML_INLINE:
        out_ += kOmitted;
        break;
      case CMARK_NODE_EMPH:
        out_ += entering ? "<em>"sv : "</em>"sv;
        break;
      case CMARK_NODE_STRONG:
        out_ += entering ? "<strong>"sv : "</strong>"sv;
        break;
      case CMARK_NODE_LINK:
        if (entering) {
          out_ += "<a href=\""sv;
          appendUrl(out_, cmark_node_get_url(node));
          out_ += '"';
          appendTitle(out_, cmark_node_get_title(node));
          out_ += '>';
        } else {
          out_ += "</a>"sv;
        }
        break;
      case CMARK_NODE_IMAGE:
        out_ += "<img src=\""sv;
        appendUrl(out_, cmark_node_get_url(node));
        out_ += "\" alt=\""sv;
        altOf_ = node;
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (entering) writeFootnoteReference(node);
        break;
      default:
        writeExtensionNode(node, entering);
        break;
    }
  }

  // Extension nodes have no fixed type values; their names tell them apart.
  void writeExtensionNode(cmark_node* node, bool entering) {
    std::string_view type = cmark_node_get_type_string(node);
    if (type == "strikethrough") {
      out_ += entering ? "<del>"sv : "</del>"sv;
    } else if (type == "table") {
      writeTable(node, entering);
    } else if (type == "table_header" || type == "table_row") {
      writeTableRow(node, entering);
    } else if (type == "table_cell") {
      writeTableCell(entering);
    }
  }

  // A block starts on a line of its own.
  void cr() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void writeList(cmark_node* node, bool entering) {
    bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    if (!entering) {
      out_ += ordered ? "</ol>\n"sv : "</ul>\n"sv;
      return;
    }
    cr();
    int start = cmark_node_get_list_start(node);
    if (!ordered) {
      out_ += "<ul>\n"sv;
    } else if (start == 1) {
      out_ += "<ol>\n"sv;
    } else {
      out_ += "<ol start=\""sv;
      out_ += std::to_string(start);
      out_ += "\">\n"sv;
    }
  }

  // The check box goes where the item's text starts: straight into the li,
  // or into its first paragraph when a loose list wraps that in a p.
  void writeItem(cmark_node* node, bool entering) {
    if (!entering) {
      out_ += "</li>\n"sv;
      return;
    }
    cr();
    out_ += "<li>"sv;
    if (!isTaskItem(node)) return;
    cmark_node* first = cmark_node_first_child(node);
    bool inParagraph =
        first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH && !isTightParagraph(first);
    if (!inParagraph) writeCheckBox(node);
  }

  void writeCheckBox(cmark_node* item) {
    out_ += cmark_gfm_extensions_get_tasklist_item_checked(item)
                ? "<input checked=\"\" disabled=\"\" type=\"checkbox\"> "sv
                : "<input disabled=\"\" type=\"checkbox\"> "sv;
  }

  void writeParagraph(cmark_node* node, bool entering) {
    if (isTightParagraph(node)) return;
    cmark_node* parent = cmark_node_parent(node);
    if (entering) {
      cr();
      out_ += "<p>"sv;
      if (cmark_node_first_child(parent) == node && isTaskItem(parent)) writeCheckBox(parent);
      return;
    }
    if (cmark_node_get_type(parent) == CMARK_NODE_FOOTNOTE_DEFINITION && !cmark_node_next(node)) {
      writeBackLinks(footnotesWritten_);
    }
    out_ += "</p>\n"sv;
  }

  void writeCodeBlock(cmark_node* node) {
    cr();
    std::string_view info = cmark_node_get_fence_info(node);
    if (info.empty()) {
      out_ += "<pre><code>"sv;
    } else {
      auto space = std::find_if(info.begin(), info.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
      });
      out_ += "<pre><code class=\"language-"sv;
      appendEscaped(out_, info.substr(0, static_cast<std::size_t>(space - info.begin())));
      out_ += "\">"sv;
    }
    appendEscaped(out_, cmark_node_get_literal(node));
    out_ += "</code></pre>\n"sv;
  }

  void writeHeading(cmark_node* node, bool entering) {
    char level = static_cast<char>('0' + cmark_node_get_heading_level(node));
    if (!entering) {
      out_ += "</h"sv;
      out_ += level;
      out_ += ">\n"sv;
      return;
    }
    cr();
    out_ += "<h"sv;
    out_ += level;
    out_ += " id=\""sv;
    auto early = sourceOrderIds_.find(node);
    out_ += early != sourceOrderIds_.end() ? early->second : headingId(node);
    out_ += "\">"sv;
  }

  std::string headingId(cmark_node* heading) {
    return ids_.claim(headingSlug(headingSourceText(heading, lines_)));
  }

  // Image descriptions become the alt attribute: their text only.
  void writeAltText(cmark_node* node, bool entering) {
    if (node == altOf_ && !entering) {
      out_ += '"';
      appendTitle(out_, cmark_node_get_title(node));
      out_ += '>';
      altOf_ = nullptr;
      return;
    }
    if (!entering) return;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        appendEscaped(out_, cmark_node_get_literal(node));
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out_ += ' ';
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        // Not shown, but still counted, so the back links keep their order.
        countReference(node);
        break;
      default:
        break;
    }
  }

  // The parser moves the referenced definitions behind everything else. A
  // definition's back links need the number of references to it: those in
  // the text are counted as they are written, all before the first
  // definition; those inside definitions are counted here. Headings inside
  // definitions are out of source order, and ids are handed out in source
  // order: when there are any, all ids are handed out before writing.
  void prepareFootnotes(cmark_node* document) {
    cmark_node* first = nullptr;
    for (cmark_node* n = cmark_node_last_child(document);
         n && cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION;
         n = cmark_node_previous(n)) {
      first = n;
    }
    bool headings = false;
    for (cmark_node* definition = first; definition; definition = cmark_node_next(definition)) {
      forEachNode(definition, [&](cmark_node* node) {
        cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_FOOTNOTE_REFERENCE) {
          std::size_t n = footnoteNumber(node);
          if (n >= referenceTotals_.size()) referenceTotals_.resize(n + 1);
          ++referenceTotals_[n];
        }
        headings = headings || type == CMARK_NODE_HEADING;
      });
    }
    if (headings) handOutIdsInSourceOrder(document);
  }

  void handOutIdsInSourceOrder(cmark_node* document) {
    std::vector<std::pair<int, cmark_node*>> headings;
    forEachNode(document, [&](cmark_node* node) {
      if (cmark_node_get_type(node) == CMARK_NODE_HEADING) {
        headings.emplace_back(cmark_node_get_start_line(node), node);
      }
    });
    std::stable_sort(headings.begin(), headings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, heading] : headings) {
      sourceOrderIds_.emplace(heading, headingId(heading));
    }
  }

  template <class Visit>
  static void forEachNode(cmark_node* root, Visit visit) {
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      if (event == CMARK_EVENT_ENTER) visit(cmark_iter_get_node(iter));
    }
    cmark_iter_free(iter);
  }

  // The ordinal of this reference among those to its footnote, from 1.
  std::size_t countReference(cmark_node* reference) {
    std::size_t n = footnoteNumber(reference);
    if (n >= referencesSeen_.size()) referencesSeen_.resize(n + 1);
    return ++referencesSeen_[n];
  }

  void addReferencesInText() {
    if (referencesSeen_.size() > referenceTotals_.size()) {
      referenceTotals_.resize(referencesSeen_.size());
    }
    for (std::size_t n = 0; n < referencesSeen_.size(); ++n)
      referenceTotals_[n] += referencesSeen_[n];
  }

  // The first reference to footnote N is "fnref:N", the K-th after it
  // "fnrefK:N".
  void appendReferenceId(std::size_t ordinal, std::string_view number) {
    out_ += "fnref"sv;
    if (ordinal > 1) out_ += std::to_string(ordinal - 1);
    out_ += ':';
    out_ += number;
  }

  void writeFootnoteReference(cmark_node* node) {
    std::size_t ordinal = countReference(node);
    std::string_view number = cmark_node_get_literal(node);
    out_ += "<sup id=\""sv;
    appendReferenceId(ordinal, number);
    out_ += "\"><a href=\"#fn:"sv;
    out_ += number;
    out_ += "\" class=\"footnote-ref\" role=\"doc-noteref\">"sv;
    out_ += number;
    out_ += "</a></sup>"sv;
  }

  // The parser moves the referenced definitions behind everything else, in
  // the order of their numbers, and drops the others.
  void writeFootnote(cmark_node* node, bool entering) {
    if (entering) {
      cmark_node* previous = cmark_node_previous(node);
      if (!previous || cmark_node_get_type(previous) != CMARK_NODE_FOOTNOTE_DEFINITION) {
        addReferencesInText();
        cr();
        out_ += "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr>\n<ol>\n"sv;
      }
      ++footnotesWritten_;
      out_ += "<li id=\"fn:"sv;
      out_ += std::to_string(footnotesWritten_);
      out_ += "\">\n"sv;
      return;
    }
    cmark_node* last = cmark_node_last_child(node);
    if (!last || cmark_node_get_type(last) != CMARK_NODE_PARAGRAPH) {
      writeBackLinks(footnotesWritten_);
    }
    out_ += "</li>\n"sv;
    if (!cmark_node_next(node)) out_ += "</ol>\n</div>\n"sv;
  }

  void writeBackLinks(std::size_t footnote) {
    std::size_t total = footnote < referenceTotals_.size() ? referenceTotals_[footnote] : 0;
    std::string number = std::to_string(footnote);
    for (std::size_t ordinal = 1; ordinal <= total; ++ordinal) {
      out_ += "&#160;<a href=\"#"sv;
      appendReferenceId(ordinal, number);
      out_ += "\" class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a>"sv;
    }
  }

  // Cells hold only inlines, so tables never nest and one set of table
  // fields is enough.
  void writeTable(cmark_node* node, bool entering) {
    cr();
    if (entering) {
      out_ += "<table>\n"sv;
      alignments_ = cmark_gfm_extensions_get_table_alignments(node);
      columns_ = cmark_gfm_extensions_get_table_columns(node);
      bodyOpen_ = false;
      return;
    }
    if (bodyOpen_) out_ += "</tbody>\n"sv;
    out_ += "</table>\n"sv;
  }

  void writeTableRow(cmark_node* node, bool entering) {
    bool header = cmark_gfm_extensions_get_table_row_is_header(node);
    cr();
    if (!entering) {
      out_ += header ? "</tr>\n</thead>\n"sv : "</tr>\n"sv;
      return;
    }
    if (header) {
      out_ += "<thead>\n"sv;
    } else if (!bodyOpen_) {
      out_ += "<tbody>\n"sv;
      bodyOpen_ = true;
    }
    out_ += "<tr>\n"sv;
    inHeader_ = header;
    cell_ = 0;
  }

  void writeTableCell(bool entering) {
    if (!entering) {
      out_ += inHeader_ ? "</th>\n"sv : "</td>\n"sv;
      ++cell_;
      return;
    }
    out_ += inHeader_ ? "<th"sv : "<td"sv;
    switch (cell_ < columns_ && alignments_ ? alignments_[cell_] : 0) {
      case 'l':
        out_ += " style=\"text-align:left\""sv;
        break;
      case 'c':
        out_ += " style=\"text-align:center\""sv;
        break;
      case 'r':
        out_ += " style=\"text-align:right\""sv;
        break;
      default:
        break;
    }
    out_ += '>';
  }

  SourceLines lines_;
  std::string& out_;
  std::vector<Block>* blocks_;
  HeadingIds ids_;
  std::unordered_map<cmark_node*, std::string> sourceOrderIds_;
  std::vector<std::size_t> referenceTotals_;  // by footnote number, once writing reaches them
  std::vector<std::size_t> referencesSeen_;
  std::size_t footnotesWritten_ = 0;
  cmark_node* altOf_ = nullptr;  // the image whose description is being written
  const std::uint8_t* alignments_ = nullptr;
  std::uint16_t columns_ = 0;
  std::uint16_t cell_ = 0;
  bool inHeader_ = false;
  bool bodyOpen_ = false;
};

}  // namespace

void writeHtml(cmark_node* document, std::string_view source, std::string& out,
               std::vector<Block>* blocks) {
  HtmlWriter(source, out, blocks).write(document);
}

}  // namespace twk
