// PDF export over loopback: with stand-in browsers for the run's rules and
// failures, and with the real Chromium for what ends up in the PDF.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api_client.h"
#include "harness.h"
#include "parallel.h"
#include "pdf/internal.h"
#include "platform/process.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> linesOf(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in a folder, in order: what a run left behind in a temporary folder.
std::vector<std::string> leftovers(const fs::path& tmp) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::path p = folder / name;
  std::ofstream(p) << "#!/bin/bash\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A browser that notes its arguments in "args", fetches its print page over
// loopback, as the real one does, into "page" and into $page in the folder
// of its run, keeps the pass the page's reply hands out in $pass, then runs
// `action` with $out naming the file it was told to print to. `get PATH
// [COOKIE]` writes the whole reply to a further request.
fs::path standInBrowser(const fs::path& bin, const std::string& action) {
  return script(bin, "chromium", R"(
printf '%s\n' "$@" > "${0%/*}/args"
for a; do case $a in --print-to-pdf=*) out=${a#--print-to-pdf=};; esac; done
url=${@: -1}
hostport=${url#http://}
hostport=${hostport%%/*}
get() {
  exec 3<>/dev/tcp/${hostport%:*}/${hostport##*:}
  if [ -n "$2" ]; then
    printf 'GET %s HTTP/1.0\r\nHost: %s\r\nCookie: %s\r\n\r\n' "$1" "$hostport" "$2" >&3
  else
    printf 'GET %s HTTP/1.0\r\nHost: %s\r\n\r\n' "$1" "$hostport" >&3
  fi
  /bin/cat <&3
  exec 3<&-
}
page=${out%/*}/page
get "/${url#http://*/}" > "$page"
/bin/cp "$page" "${0%/*}/page"
pass=
while IFS= read -r line; do
  line=${line%$'\r'}
  case $line in
    Set-Cookie:*) pass=${line#Set-Cookie: }; pass=${pass%%;*};;
    '') break;;
  esac
done < "$page"
)" + action + "\n");
}

// Opening the PDF "with its default program" notes what was opened.
void standInOpener(const fs::path& bin) {
  script(bin, "xdg-open",
         "printf '%s' \"$1\" > \"${0%/*}/opened.tmp\"\n"
         "/bin/mv \"${0%/*}/opened.tmp\" \"${0%/*}/opened\"\n");
}

std::string waitForFile(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return contentOf(p);
}

nlohmann::json exportRequest(const std::string& path, const std::string& content,
                             bool overwrite = false, bool open = false) {
  return {{"path", path}, {"content", content}, {"overwrite", overwrite}, {"open", open}};
}

// A served root with a private temporary folder and, unless told otherwise,
// a program search path holding only `bin`.
struct ExportSetup {
  TempDir root, tmp, bin;
  Served serve(std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"TMPDIR=" + tmp.path().string(), "PATH=" + bin.path().string()});
    return Served(root.path(), {}, env);
  }
};

TEST(PdfExport, RunsTheBrowserOnTheRegisteredPageAndWritesItsPDF) {
  ExportSetup x;
  x.root.write("docs/informe.md", "texto en disco\n");
  standInBrowser(x.bin.path(), "printf '%%PDF-stand-in' > \"$out\"");
  standInOpener(x.bin.path());
  Served s = x.serve();

  auto r = post(s.port, "/api/pdf", exportRequest("docs/informe.md", "# Enviado\n", false, true));
  ASSERT_EQ(r.status, 200) << r.text;
  const fs::path pdf = x.root.path() / "docs" / "informe.pdf";
  EXPECT_EQ(r.text, "{\"ok\":\"true\",\"pdf\":\"" + pdf.string() + "\"}\n");
  EXPECT_EQ(contentOf(pdf), "%PDF-stand-in");
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(waitForFile(x.bin.path() / "opened"), pdf.string());

  // The eleven arguments, the folder of the run in the temporary folder.
  auto args = linesOf(x.bin.path() / "args");
  ASSERT_GE(args.size(), 11u);
  const std::string profile = "--user-data-dir=";
  ASSERT_EQ(args[5].rfind(profile, 0), 0u) << args[5];
  const fs::path folder = fs::path(args[5].substr(profile.size())).parent_path();
  EXPECT_EQ(folder.parent_path(), x.tmp.path());
  EXPECT_EQ(folder.filename().string().rfind("tarnwick-pdf-", 0), 0u) << folder;
  const std::string url = args.back();
  const std::string printPrefix = "http://127.0.0.1:" + std::to_string(s.port) + "/print/";
  ASSERT_EQ(url.rfind(printPrefix, 0), 0u) << url;
  const std::string token = url.substr(printPrefix.size());
  EXPECT_EQ(token.size(), 32u) << url;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << url;
  std::vector<std::string> expected = {
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      profile + (folder / "profile").string(),
      "--no-pdf-header-footer",
      "--print-to-pdf-no-header",
      "--generate-pdf-document-outline",
      "--virtual-time-budget=10000",
      "--print-to-pdf=" + (folder / "out.pdf").string(),
  };
  // Chromium starts as root only without its sandbox.
  if (geteuid() == 0) expected.push_back("--no-sandbox");
  expected.push_back(url);
  EXPECT_EQ(args, expected);
  // Every user may read a command line: the run's secret is on none.
  const std::string startURL = s.program.startURL();
  const std::string secret = startURL.substr(startURL.find("token=") + 6);
  for (const auto& arg : args) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;

  // The page was there while the browser ran, with the text sent, and is gone now.
  std::string page = contentOf(x.bin.path() / "page");
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page;
  EXPECT_NE(page.find("<base href=\"/raw/docs/\"><title>informe</title>"), std::string::npos);
  EXPECT_NE(page.find(">Enviado</h1>"), std::string::npos) << page;
  auto after = request(s.port, "GET", url.substr(url.find("/print/")));
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body, "404 page not found\n");
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

// The browser's ticket reads its page once; the pass it gets for it reads the
// page, its images and the program's own files, and only while the export
// runs. Anyone else who has only the ticket, or the pass later, gets nothing.
TEST(PdfExport, TheBrowsersTicketReadsItsPageOnceAndItsPassOnlyWhatThePageShows) {
  ExportSetup x;
  x.root.write("docs/informe.md", "x");
  x.root.write("docs/img/punto.png", "png");
  x.root.write("docs/secreto.txt", "secreto");
  standInBrowser(x.bin.path(), R"(
status() { get "$1" "$2" | { IFS= read -r l; printf '%s %s\n' "$1${2:+ (pase)}" "${l:9:3}"; }; }
{
  status "/${url#http://*/}"
  status "/${url#http://*/}" "$pass"
  status /raw/docs/img/punto.png "$pass"
  status /raw/docs/img/punto.png
  status /print.css "$pass"
  status /js/diagrams.js "$pass"
  status /raw/docs/secreto.txt "$pass"
  status /raw/docs/informe.md "$pass"
  status /api/tree "$pass"
} > "${0%/*}/statuses"
printf '%s' "$pass" > "${0%/*}/pass"
printf '%%PDF-stand-in' > "$out"
)");
  Served s = x.serve();
  auto r = post(s.port, "/api/pdf", exportRequest("docs/informe.md", "![p](img/punto.png)\n"));
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string url = linesOf(x.bin.path() / "args").back();
  const std::string print = url.substr(url.find("/print/"));
  EXPECT_EQ(linesOf(x.bin.path() / "statuses"), (std::vector<std::string>{
                                                    print + " 403",
                                                    print + " (pase) 200",
                                                    "/raw/docs/img/punto.png (pase) 200",
                                                    "/raw/docs/img/punto.png 403",
                                                    "/print.css (pase) 200",
                                                    "/js/diagrams.js (pase) 200",
                                                    "/raw/docs/secreto.txt (pase) 403",
                                                    "/raw/docs/informe.md (pase) 403",
                                                    "/api/tree (pase) 403",
                                                }));
  EXPECT_EQ(contentOf(x.bin.path() / "page").rfind("HTTP/1.1 200", 0), 0u);
  const std::string pass = contentOf(x.bin.path() / "pass");
  ASSERT_EQ(pass.rfind("tarnwick-guest-" + std::to_string(s.port) + "=", 0), 0u) << pass;
  // The export has ended: the pass is void.
  EXPECT_EQ(request(s.port, "GET", "/raw/docs/img/punto.png", {{"Cookie", pass}}).status, 403);
}

TEST(PdfExport, AnExistingPDFIsReplacedOnlyWhenAsked) {
  ExportSetup x;
  x.root.write("informe.md", "x");
  x.root.write("informe.pdf", "antiguo");
  standInBrowser(x.bin.path(), "printf '%%PDF-nuevo' > \"$out\"");
  Served s = x.serve();

  auto refused = post(s.port, "/api/pdf", exportRequest("informe.md", "# x"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(errorOf(refused), "ya existe informe.pdf");
  EXPECT_FALSE(fs::exists(x.bin.path() / "args")) << "the browser was started";
  EXPECT_EQ(contentOf(x.root.path() / "informe.pdf"), "antiguo");

  auto replaced = post(s.port, "/api/pdf", exportRequest("informe.md", "# x", true));
  EXPECT_EQ(replaced.status, 200) << replaced.text;
  EXPECT_EQ(contentOf(x.root.path() / "informe.pdf"), "%PDF-nuevo");
}

TEST(PdfExport, BrowserFailuresLeaveTheOldPDFAndNothingBehind) {
  struct Case {
    std::string action, error;
  } cases[] = {
      {"printf '  la impresora se ha ido\\n\\n' >&2; echo ' a medias '; exit 3",
       "exit status 3: a medias \n  la impresora se ha ido"},
      {"exit 0", "el navegador no generó el PDF"},
      {": > \"$out\"", "el navegador no generó el PDF"},
      // Crashes: a browser killed by a signal, one leaving half a PDF and a
      // helper that keeps its output open, as a crashed browser's helpers
      // may, which must not hold the reply until the time limit.
      {"echo ' se cae '; kill -KILL $$", "terminado por una señal: se cae"},
      {"printf '%%PDF-a medias' > \"$out\"; /bin/sleep 600 & kill -KILL $$",
       "terminado por una señal: "},
  };
  for (const auto& c : cases) {
    ExportSetup x;
    x.root.write("a.md", "x");
    x.root.write("a.pdf", "antiguo");
    standInBrowser(x.bin.path(), c.action);
    Served s = x.serve();
    auto r = post(s.port, "/api/pdf", exportRequest("a.md", "# x", true));
    EXPECT_EQ(r.status, 500) << c.action;
    EXPECT_EQ(errorOf(r), c.error) << c.action;
    EXPECT_EQ(contentOf(x.root.path() / "a.pdf"), "antiguo") << c.action;
    EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{}) << c.action;
    auto url = linesOf(x.bin.path() / "args").back();
    EXPECT_EQ(request(s.port, "GET", url.substr(url.find("/print/"))).status, 404) << c.action;
  }
}

TEST(PdfExport, AFullDiskKeepsTheOldPDF) {
  ExportSetup x;
  SmallFileSystem small(x.root.path(), "256k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small.why();
  x.root.write("a.md", "x");
  x.root.write("a.pdf", "antiguo");
  standInBrowser(x.bin.path(), "printf '%%PDF-nuevo' > \"$out\"");
  Served s = x.serve();
  small.fill();
  auto r = post(s.port, "/api/pdf", exportRequest("a.md", "# x", true));
  EXPECT_EQ(r.status, 500) << r.text;
  EXPECT_EQ(errorOf(r),
            "write " + (x.root.path() / "a.pdf").string() + ": " + std::strerror(ENOSPC));
  EXPECT_EQ(contentOf(x.root.path() / "a.pdf"), "antiguo");
  EXPECT_EQ(leftovers(x.root.path()), (std::vector<std::string>{"a.md", "a.pdf", "filler"}));
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

TEST(PdfExport, RequestsRefusedBeforeAnyBrowserRuns) {
  ExportSetup x;
  standInBrowser(x.bin.path(), "exit 0");
  Served s = x.serve();
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "EOF"},
      {exportRequest("../fuera.md", "x").dump(), 400, "ruta fuera de la carpeta abierta"},
      // The root itself would put its PDF beside the root, outside it.
      {exportRequest("", "x").dump(), 400, "ruta fuera de la carpeta abierta"},
      {exportRequest("a/..", "x").dump(), 400, "ruta fuera de la carpeta abierta"},
  };
  for (const auto& c : cases) {
    auto r = call(s.port, "POST", "/api/pdf", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(errorOf(r), c.error) << c.body;
  }
  EXPECT_FALSE(fs::exists(x.bin.path() / "args"));
  EXPECT_FALSE(fs::exists(x.root.path().string() + ".pdf"));

  // No browser on the search path.
  ExportSetup none;
  none.root.write("a.md", "x");
  Served bare = none.serve();
  auto r = post(bare.port, "/api/pdf", exportRequest("a.md", "# x"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errorOf(r), "no se encontró Microsoft Edge ni Chrome para generar el PDF");
  EXPECT_EQ(leftovers(none.tmp.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(none.root.path() / "a.pdf"));
}

TEST(PdfExport, ABrowserThatNeverEndsIsKilledAtTheLimit) {
  TempDir tmp, bin, out;
  const char* oldTmp = std::getenv("TMPDIR");
  std::string restore = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  fs::path browser = script(bin.path(), "chromium", "echo $$ > \"${0%/*}/pid\"\nexec sleep 600\n");

  auto r = exportWith(browser.string(), "", "a.md", "# x", (out.path() / "a.pdf").string(), 300ms);
  if (oldTmp) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tiempo agotado generando el PDF");
  pid_t pid = std::stoi(contentOf(bin.path() / "pid"));
  EXPECT_TRUE(kill(pid, 0) == -1 && errno == ESRCH) << "browser still running";
  EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out.path() / "a.pdf"));
}

// Exports at once, each with a browser of its own that prints the page it
// fetched: each PDF holds its own document.
TEST(ConcurrentPdf, ExportsAtOnceEachPrintTheirOwnPage) {
  ExportSetup x;
  standInBrowser(x.bin.path(), "/bin/cp \"$page\" \"$out\"");
  constexpr int exports = 4;
  for (int i = 0; i < exports; ++i) x.root.write("doc" + std::to_string(i) + ".md", "");
  Served s = x.serve();
  std::vector<ApiReply> replies(exports);
  inParallel(exports, [&](int i) {
    const std::string n = std::to_string(i);
    replies[i] = post(s.port, "/api/pdf", exportRequest("doc" + n + ".md", "# Documento " + n));
  });
  for (int i = 0; i < exports; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(replies[i].status, 200) << replies[i].text;
    EXPECT_NE(contentOf(x.root.path() / ("doc" + n + ".pdf")).find(">Documento " + n + "</h1>"),
              std::string::npos)
        << n;
  }
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

// ---- The real browser ----

std::string pdfText(const fs::path& pdf) {
  auto r = runProcess({"pdftotext", pdf.string(), "-"});
  return r ? r->out : "pdftotext: " + r.error();
}

int pdfImageCount(const fs::path& pdf) {
  auto r = runProcess({"pdfimages", "-list", pdf.string()});
  if (!r) return -1;
  int lines = 0;
  for (char c : r->out) lines += c == '\n';
  return lines - 2;  // two heading lines
}

// An 8×8 red PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00"
    "\x00\x08\x08\x02\x00\x00\x00\x4b\x6d\x29\xdc\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63"
    "\xb8\x60\x60\x80\x15\x31\x0c\x2d\x09\x00\xda\x7b\x4c\x01\x96\x79\xb5\x84\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// Served with the system's own search path, where Chromium lives.
struct ChromiumSetup {
  TempDir root, tmp;
  Served serve() { return Served(root.path(), {}, {"TMPDIR=" + tmp.path().string()}); }
};

TEST(PdfChromium, PrintsTheSentTextItsImageAndItsDiagrams) {
  ChromiumSetup x;
  x.root.write("docs/informe.md", "texto en disco\n");
  x.root.write("docs/fotos y más/punto.png", kPng);
  Served s = x.serve();
  const std::string content =
      "# Enviado\n\ntexto enviado\n\n![punto](<fotos y más/punto.png>)\n\n"
      "```mermaid\ngraph TD\n  A[Nodo inicial] --> B[Nodo final]\n```\n\n"
      "```mermaid\nflowchart LR\n  X[[roto\n```\n";
  auto r = post(s.port, "/api/pdf", exportRequest("docs/informe.md", content));
  ASSERT_EQ(r.status, 200) << r.text;

  const fs::path pdf = x.root.path() / "docs" / "informe.pdf";
  std::string text = pdfText(pdf);
  EXPECT_NE(text.find("texto enviado"), std::string::npos) << text;
  EXPECT_EQ(text.find("texto en disco"), std::string::npos) << text;
  // The valid diagram is drawn, the invalid one stays source.
  EXPECT_NE(text.find("Nodo inicial"), std::string::npos) << text;
  EXPECT_EQ(text.find("-->"), std::string::npos) << text;
  EXPECT_NE(text.find("X[[roto"), std::string::npos) << text;
  EXPECT_EQ(pdfImageCount(pdf), 1);
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

// A PDF reader lists the headings as bookmarks, and each page says which
// of how many it is.
TEST(PdfChromium, HeadingsBecomeBookmarksAndPagesAreNumbered) {
  ChromiumSetup x;
  x.root.write("largo.md", "");
  Served s = x.serve();
  std::string content;
  for (int part = 1; part <= 3; ++part) {
    content += "# Parte " + std::to_string(part) + "\n\n";
    for (int section = 1; section <= 2; ++section) {
      content += "## Sección " + std::to_string(part) + "." + std::to_string(section) + "\n\n";
      for (int p = 0; p < 8; ++p) content += "Un párrafo de relleno que ocupa su sitio.\n\n";
    }
  }
  content += "```mermaid\ngraph TD\n  A[Inicio] --> B[Fin]\n```\n";
  auto r = post(s.port, "/api/pdf", exportRequest("largo.md", content));
  ASSERT_EQ(r.status, 200) << r.text;
  const fs::path pdf = x.root.path() / "largo.pdf";

  std::string text = pdfText(pdf);
  int pages = 0;
  for (char c : text) pages += c == '\f';
  ASSERT_GE(pages, 3) << text;
  for (int page = 1; page <= pages; ++page) {
    const std::string foot = "página " + std::to_string(page) + " de " + std::to_string(pages);
    EXPECT_NE(text.find(foot), std::string::npos) << foot << "\n" << text;
  }
  EXPECT_NE(text.find("Inicio"), std::string::npos) << text;

  TempDir out;
  auto xml =
      runProcess({"pdftohtml", "-xml", "-i", "-q", pdf.string(), (out.path() / "largo").string()});
  ASSERT_TRUE(xml) << xml.error();
  const std::string outline = contentOf(out.path() / "largo.xml");
  std::vector<std::string> entries;
  for (std::size_t at = outline.find("<item"); at != std::string::npos;
       at = outline.find("<item", at + 1)) {
    std::size_t open = outline.find('>', at) + 1;
    entries.push_back(outline.substr(open, outline.find("</item>", open) - open));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"Parte 1", "Sección 1.1", "Sección 1.2", "Parte 2",
                                               "Sección 2.1", "Sección 2.2", "Parte 3",
                                               "Sección 3.1", "Sección 3.2"}))
      << outline.substr(0, outline.find("<page"));
  // The second level nests inside the first.
  EXPECT_NE(outline.find("<outline>\n<item page=\"1\">Parte 1</item>\n<outline>"),
            std::string::npos)
      << outline.substr(0, outline.find("<page"));
}

TEST(PdfChromium, TwoExportsAtOnce) {
  ChromiumSetup x;
  x.root.write("uno.md", "");
  x.root.write("dos.md", "");
  Served s = x.serve();
  ApiReply replies[2];
  std::thread other([&] { replies[1] = post(s.port, "/api/pdf", exportRequest("dos.md", "dos")); });
  replies[0] = post(s.port, "/api/pdf", exportRequest("uno.md", "uno"));
  other.join();
  EXPECT_EQ(replies[0].status, 200) << replies[0].text;
  EXPECT_EQ(replies[1].status, 200) << replies[1].text;
  EXPECT_EQ(pdfText(x.root.path() / "uno.pdf"), "uno\n\npágina 1 de 1\n\n\f");
  EXPECT_EQ(pdfText(x.root.path() / "dos.pdf"), "dos\n\npágina 1 de 1\n\n\f");
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace twk::test
