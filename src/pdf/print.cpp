#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "platform/escapes.h"
#include "platform/path.h"
#include "platform/random.h"
#include "render/render.h"

namespace twk {

namespace {

constexpr std::string_view kPrintPrefix = "/print/";

// A running export's page and the pass of the one browser let in to print
// it, which reaches that browser through its pipe and nowhere else.
struct PrintEntry {
  std::string html;
  std::vector<std::string> files;  // the URL paths of the page's images
  std::string pass;
};

// Print token → page, for the exports that are running. The browser asks for
// its page on another connection while the export waits for it.
std::mutex printPagesMu;
std::map<std::string, PrintEntry, std::less<>> printPages;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The page's own files (style sheets, scripts), built into the program and
// the same for everyone, as opposed to the user's files and the API.
bool programFile(std::string_view urlPath) {
  return !startsWith(urlPath, "/api/") && !startsWith(urlPath, "/raw/") &&
         !startsWith(urlPath, kPrintPrefix);
}

// The document's own folder, page-relative and clean ("." for the root).
std::string documentFolder(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : posixpath::clean(path.substr(0, slash));
}

// The bytes a browser asks for when a page names `text` in an address:
// escapes decoded, a "%" that starts none kept as it is.
std::string decodeEscapes(std::string_view text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether an address names its own scheme ("https:", "data:") or host ("//").
bool otherPlace(std::string_view address) {
  if (startsWith(address, "//") || startsWith(address, "\\\\")) return true;
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : address.substr(0, colon)) {
    bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.';
    if (!schemeChar) return false;
  }
  return true;
}

// The decoded, clean URL path a browser asks for when the print page of the
// document at `path` shows an image whose destination is `address`; nothing
// for one elsewhere. Browsers take "\\" in such an address for "/".
std::optional<std::string> imageURLPath(std::string_view path, std::string_view address) {
  if (otherPlace(address)) return std::nullopt;
  std::string target(address.substr(0, address.find_first_of("?#")));
  std::replace(target.begin(), target.end(), '\\', '/');
  target = decodeEscapes(target);
  if (!startsWith(target, "/")) {
    std::string folder = documentFolder(path);
    target = (folder == "." ? "/raw/" : "/raw/" + folder + "/") + target;
  }
  return posixpath::clean(target);
}

// The document's own folder below /raw/, so its relative images and links
// resolve there.
std::string baseReference(std::string_view path) {
  std::string folder = documentFolder(path);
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

constexpr std::string_view kCodeBlock = "<pre><code class=\"language-";

// Whether the rendering has a diagram, a fenced "mermaid" block.
bool hasDiagrams(std::string_view html) {
  return html.find(std::string(kCodeBlock) + "mermaid\"") != std::string_view::npos;
}

// Whether the rendering has a fenced block that names a language other
// than "mermaid": one that may be coloured.
bool hasNamedCode(std::string_view html) {
  for (auto at = html.find(kCodeBlock); at != std::string_view::npos;
       at = html.find(kCodeBlock, at + 1)) {
    if (html.substr(at + kCodeBlock.size(), 8) != "mermaid\"") return true;
  }
  return false;
}

// The page's own modules colour the code and draw the diagrams, one after
// the other; a diagram that cannot be drawn stays a code block, and code
// without a grammar stays plain. Either way the page then settles
// `kPrintReady`. The colouring's modules import the editor's by their bare
// names, which the import map in the head resolves.
std::string readinessScript(bool diagrams, bool code) {
  const std::string ready = "window." + std::string(kPrintReady);
  if (!diagrams && !code) return "<script>" + ready + " = Promise.resolve();</script>";
  std::string script;
  if (diagrams) script += "<script src=\"/js/vendor/mermaid/dist/mermaid.min.js\"></script>";
  script += "<script type=\"module\">\n";
  if (diagrams) script += "import {drawDiagrams} from \"/js/diagrams.js\";\n";
  if (code) script += "import {colourCode} from \"/js/colouring.js\";\n";
  script += "const article = document.querySelector(\"article\");\n" + ready + " = Promise.all([\n";
  if (diagrams) {
    script +=
        "  drawDiagrams(article, {themeNow: () => \"default\", showErrors: false}).catch(() => "
        "{}),\n";
  }
  if (code) script += "  colourCode([article]).catch(() => {}),\n";
  script += "]);\n</script>";
  return script;
}

}  // namespace

std::vector<std::string> printedFiles(std::string_view path, std::string_view content) {
  std::vector<std::string> files;
  for (const std::string& address : imageDestinations(content)) {
    if (auto file = imageURLPath(path, address)) files.push_back(std::move(*file));
  }
  return files;
}

RegisteredPage::RegisteredPage(std::string token, std::string pass, std::string_view path,
                               std::string_view content)
    : token_(std::move(token)) {
  PrintEntry entry{printPage(path, content), printedFiles(path, content), std::move(pass)};
  std::lock_guard lock(printPagesMu);
  printPages.insert_or_assign(token_, std::move(entry));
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
  page += "</title><link rel=\"stylesheet\" href=\"/print.css\">";
  const bool code = hasNamedCode(html);
  if (code) page += importMap();
  page += "</head><body><article class=\"markdown-body\">";
  page += html;
  page += "</article>";
  page += readinessScript(hasDiagrams(html), code);
  page += "</body></html>";
  return page;
}

std::optional<std::string> printPageFor(std::string_view token) {
  std::lock_guard lock(printPagesMu);
  auto it = printPages.find(token);
  if (it == printPages.end()) return std::nullopt;
  return it->second.html;
}

bool printPassAdmits(std::string_view pass, std::string_view urlPath) {
  std::lock_guard lock(printPagesMu);
  for (const auto& [token, entry] : printPages) {
    if (!sameSecret(pass, entry.pass)) continue;
    if (programFile(urlPath)) return true;
    if (urlPath == std::string(kPrintPrefix) + token) return true;
    return std::find(entry.files.begin(), entry.files.end(), urlPath) != entry.files.end();
  }
  return false;
}

}  // namespace twk
