#include <map>
#include <mutex>
#include <optional>

#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "platform/path.h"
#include "platform/text.h"
#include "render/render.h"

namespace twk {

namespace {

// Print token → page, for the exports that are running. The browser asks for
// its page on another connection while the export waits for it.
std::mutex printPagesMu;
std::map<std::string, std::string, std::less<>> printPages;

// The document's own folder below /raw/, so its relative images and links
// resolve there.
std::string baseReference(std::string_view path) {
  auto slash = path.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? "." : posixpath::clean(path.substr(0, slash));
  if (folder == ".") return "/raw/";
  std::string ref = "/raw/";
  std::string_view rest = folder;
  while (true) {
    auto next = rest.find('/');
    ref += escapePathSegment(rest.substr(0, next));
    ref += '/';
    if (next == std::string_view::npos) return ref;
    rest.remove_prefix(next + 1);
  }
}

std::string title(std::string_view path) {
  std::string name = posixpath::base(path);
  name.resize(name.size() - posixpath::ext(name).size());
  return name;
}

// The page's own diagram module draws them, one after the other; one that
// cannot be drawn stays a code block.
constexpr std::string_view kDiagramScripts =
    R"(<script src="/mermaid.min.js"></script><script type="module">
import {drawDiagrams} from "/js/diagrams.js";
drawDiagrams(document.querySelector("article"), {themeNow: () => "default", showErrors: false});
</script>)";

}  // namespace

RegisteredPage::RegisteredPage(std::string token, std::string html) : token_(std::move(token)) {
  std::lock_guard lock(printPagesMu);
  printPages.insert_or_assign(token_, std::move(html));
}

RegisteredPage::~RegisteredPage() {
  std::lock_guard lock(printPagesMu);
  printPages.erase(token_);
}

std::string printPage(std::string_view path, std::string_view content) {
  std::string html = render(content);
  std::string page = "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><base href=\"";
  page += escapeHTML(baseReference(path));
  page += "\"><title>";
  page += escapeHTML(title(path));
  page += "</title><link rel=\"stylesheet\" href=\"/print.css\"></head>";
  page += "<body><article class=\"markdown-body\">";
  page += html;
  page += "</article>";
  if (html.find("class=\"language-mermaid\"") != std::string::npos) page += kDiagramScripts;
  page += "</body></html>";
  return page;
}

std::optional<std::string> printPageFor(std::string_view token) {
  std::lock_guard lock(printPagesMu);
  auto it = printPages.find(token);
  if (it == printPages.end()) return std::nullopt;
  return it->second;
}

}  // namespace twk
