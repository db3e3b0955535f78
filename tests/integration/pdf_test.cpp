// PDF export over loopback: with a stand-in browser that speaks the DevTools
// pipe for the run's rules and failures, and with the real Chromium for what
// ends up in the PDF and for what other users of the machine can see of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// The stand-in browser (standin_browser.py) as "chromium" in `bin`: it
// notes in `bin` what it saw and does what the variable STANDIN says.
void standInBrowser(const fs::path& bin) {
  fs::create_symlink(fs::path(TARNWICK_SOURCE_DIR) / "tests/integration/standin_browser.py",
                     bin / "chromium");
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

// The run's secret, from the program's start address.
std::string secretOf(Program& program) {
  const std::string start = program.startURL();
  return start.substr(start.find("token=") + 6);
}

// A served root with a private temporary folder, the stand-in browser doing
// `action`, and a program search path holding only `bin`.
struct ExportSetup {
  TempDir root, tmp, bin;
  Served serve(const std::string& action = "pdf", std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"TMPDIR=" + tmp.path().string(), "PATH=" + bin.path().string(),
                             "STANDIN=" + action});
    return Served(root.path(), {}, env);
  }
};

TEST(PdfExport, DrivesTheBrowserOverItsPipeAndWritesItsPDF) {
  ExportSetup x;
  x.root.write("docs/informe.md", "texto en disco\n");
  standInBrowser(x.bin.path());
  standInOpener(x.bin.path());
  Served s = x.serve();

  auto r = post(s.port, "/api/pdf", exportRequest("docs/informe.md", "# Enviado\n", false, true));
  ASSERT_EQ(r.status, 200) << r.text;
  const fs::path pdf = x.root.path() / "docs" / "informe.pdf";
  EXPECT_EQ(r.text, "{\"ok\":\"true\",\"pdf\":\"" + pdf.string() + "\"}\n");
  EXPECT_EQ(contentOf(pdf), "%PDF-stand-in");
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(waitForFile(x.bin.path() / "opened"), pdf.string());

  // A blank page and the pipe: nothing on the command line names the page
  // or lets anyone in.
  auto args = linesOf(x.bin.path() / "args");
  ASSERT_GE(args.size(), 12u);
  const std::string profile = "--user-data-dir=";
  ASSERT_EQ(args[9].rfind(profile, 0), 0u) << args[9];
  const fs::path folder = fs::path(args[9].substr(profile.size())).parent_path();
  EXPECT_EQ(folder.parent_path(), x.tmp.path());
  EXPECT_EQ(folder.filename().string().rfind("tarnwick-pdf-", 0), 0u) << folder;
  std::vector<std::string> expected = {
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      profile + (folder / "profile").string(),
      "--remote-debugging-pipe",
  };
  // Chromium starts as root only without its sandbox.
  if (geteuid() == 0) expected.push_back("--no-sandbox");
  expected.push_back("about:blank");
  EXPECT_EQ(args, expected);

  // The page came over the pipe, and its request carried the pass in place
  // of whatever it had.
  const std::string url = contentOf(x.bin.path() / "url");
  const std::string printPrefix = "http://127.0.0.1:" + std::to_string(s.port) + "/print/";
  ASSERT_EQ(url.rfind(printPrefix, 0), 0u) << url;
  auto headers = nlohmann::json::parse(contentOf(x.bin.path() / "headers"));
  const std::string pass = headers.value("Authorization", "");
  ASSERT_EQ(pass.rfind("Bearer ", 0), 0u) << headers;
  EXPECT_EQ(pass.size(), 7u + 32u) << pass;
  EXPECT_EQ(headers.value("User-Agent", ""), "stand-in");
  EXPECT_EQ(pass.find(secretOf(s.program)), std::string::npos);

  // The page was there while the browser ran, with the text sent, and is gone now.
  std::string page = contentOf(x.bin.path() / "page");
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page;
  EXPECT_NE(page.find("<base href=\"/raw/docs/\"><title>informe</title>"), std::string::npos);
  EXPECT_NE(page.find(">Enviado</h1>"), std::string::npos) << page;
  EXPECT_EQ(linesOf(x.bin.path() / "options"),
            std::vector<std::string>{"{\"displayHeaderFooter\":false,"
                                     "\"generateDocumentOutline\":true,"
                                     "\"preferCSSPageSize\":true,\"printBackground\":true}"});
  auto after = request(s.port, "GET", url.substr(url.find("/print/")));
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body, "404 page not found\n");
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

// The pass goes with the requests to our own server and to no other, reads
// the page, its images and the program's own files, and only while the
// export runs.
TEST(PdfExport, ThePassGoesToOurServerAloneAndReadsOnlyWhatThePageShows) {
  ExportSetup x;
  x.root.write("docs/informe.md", "x");
  x.root.write("docs/img/punto.png", "png");
  x.root.write("docs/secreto.txt", "secreto");
  standInBrowser(x.bin.path());
  Served s = x.serve("probe");
  auto r = post(s.port, "/api/pdf", exportRequest("docs/informe.md", "![p](img/punto.png)\n"));
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string origin = "http://127.0.0.1:" + std::to_string(s.port);
  const std::string port = std::to_string(s.port);
  // The browser pauses only requests to our origin; any other it paused all
  // the same goes on without the pass.
  EXPECT_EQ(linesOf(x.bin.path() / "given"),
            (std::vector<std::string>{
                origin + "/raw/docs/img/punto.png pase",
                "http://localhost:" + port + "/raw/x.png sin pase", origin + "0/raw/x.png sin pase",
                origin + "@example.com/x.png sin pase", "https://example.com/p.png sin pase"}));
  const std::string url = contentOf(x.bin.path() / "url");
  EXPECT_EQ(linesOf(x.bin.path() / "statuses"), (std::vector<std::string>{
                                                    url.substr(url.find("/print/")) + " 200",
                                                    "/raw/docs/img/punto.png 200",
                                                    "/print.css 200",
                                                    "/js/diagrams.js 200",
                                                    "/raw/docs/secreto.txt 403",
                                                    "/raw/docs/informe.md 403",
                                                    "/api/tree 403",
                                                }));
  // The export has ended: the pass is void.
  const std::string pass = contentOf(x.bin.path() / "pass");
  EXPECT_EQ(request(s.port, "GET", "/raw/docs/img/punto.png", {{"Authorization", pass}}).status,
            403);
}

TEST(PdfExport, AnExistingPDFIsReplacedOnlyWhenAsked) {
  ExportSetup x;
  x.root.write("informe.md", "x");
  x.root.write("informe.pdf", "antiguo");
  standInBrowser(x.bin.path());
  Served s = x.serve();

  auto refused = post(s.port, "/api/pdf", exportRequest("informe.md", "# x"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(errorOf(refused), "ya existe informe.pdf");
  EXPECT_FALSE(fs::exists(x.bin.path() / "args")) << "the browser was started";
  EXPECT_EQ(contentOf(x.root.path() / "informe.pdf"), "antiguo");

  auto replaced = post(s.port, "/api/pdf", exportRequest("informe.md", "# x", true));
  EXPECT_EQ(replaced.status, 200) << replaced.text;
  EXPECT_EQ(contentOf(x.root.path() / "informe.pdf"), "%PDF-stand-in");
}

// A browser that knows no outline option prints without it.
TEST(PdfExport, AnOptionTheBrowserRejectsIsLeftOut) {
  ExportSetup x;
  x.root.write("a.md", "x");
  standInBrowser(x.bin.path());
  Served s = x.serve("reject-outline");
  auto r = post(s.port, "/api/pdf", exportRequest("a.md", "# x"));
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(contentOf(x.root.path() / "a.pdf"), "%PDF-stand-in");
  auto options = linesOf(x.bin.path() / "options");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_NE(options[0].find("generateDocumentOutline"), std::string::npos);
  EXPECT_EQ(options[1],
            "{\"displayHeaderFooter\":false,\"preferCSSPageSize\":true,"
            "\"printBackground\":true}");
}

TEST(PdfExport, BrowserFailuresLeaveTheOldPDFAndNothingBehind) {
  struct Case {
    std::string action, error;
  } cases[] = {
      {"exit3", "exit status 3: a medias \n  la impresora se ha ido"},
      {"no-pdf", "el navegador no generó el PDF"},
      // Refused at the door: the refusal page is no print page, and is not
      // printed over the old PDF.
      {"no-header", "el navegador no pudo leer la página de impresión"},
      // Crashes: a browser killed by a signal, and one whose helper keeps
      // its pipe open, as a crashed browser's helpers may, which must not
      // hold the reply until the time limit.
      {"crash", "terminado por una señal: se cae"},
      {"crash-helper", "terminado por una señal: se cae"},
  };
  for (const auto& c : cases) {
    ExportSetup x;
    x.root.write("a.md", "x");
    x.root.write("a.pdf", "antiguo");
    standInBrowser(x.bin.path());
    Served s = x.serve(c.action);
    const auto start = std::chrono::steady_clock::now();
    auto r = post(s.port, "/api/pdf", exportRequest("a.md", "# x", true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.action;
    EXPECT_EQ(r.status, 500) << c.action;
    EXPECT_EQ(errorOf(r), c.error) << c.action;
    EXPECT_EQ(contentOf(x.root.path() / "a.pdf"), "antiguo") << c.action;
    EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{}) << c.action;
    if (fs::exists(x.bin.path() / "url")) {
      const std::string url = contentOf(x.bin.path() / "url");
      EXPECT_EQ(request(s.port, "GET", url.substr(url.find("/print/"))).status, 404) << c.action;
    }
  }
}

TEST(PdfExport, AFullDiskKeepsTheOldPDF) {
  ExportSetup x;
  SmallFileSystem small(x.root.path(), "256k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small.why();
  x.root.write("a.md", "x");
  x.root.write("a.pdf", "antiguo");
  standInBrowser(x.bin.path());
  Served s = x.serve();
  small.fill();
  auto r = post(s.port, "/api/pdf", exportRequest("a.md", "# x", true));
  EXPECT_EQ(r.status, 500) << r.text;
  EXPECT_EQ(errorOf(r), "no hay espacio en el disco; el archivo no se ha modificado");
  EXPECT_EQ(contentOf(x.root.path() / "a.pdf"), "antiguo");
  EXPECT_EQ(leftovers(x.root.path()), (std::vector<std::string>{"a.md", "a.pdf", "filler"}));
  EXPECT_EQ(leftovers(x.tmp.path()), std::vector<std::string>{});
}

TEST(PdfExport, RequestsRefusedBeforeAnyBrowserRuns) {
  ExportSetup x;
  standInBrowser(x.bin.path());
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

TEST(PdfExport, ABrowserThatNeverAnswersIsKilledAtTheLimit) {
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
  pid_t pid = std::stoi(waitForFile(bin.path() / "pid"));
  EXPECT_TRUE(kill(pid, 0) == -1 && errno == ESRCH) << "browser still running";
  EXPECT_EQ(leftovers(tmp.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out.path() / "a.pdf"));
}

// What each open descriptor of a process is: "pipe", "socket", or the
// path it names.
std::map<int, std::string> openDescriptors(pid_t pid) {
  std::map<int, std::string> open;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("pipe:", 0) == 0) target = "pipe";
    if (target.rfind("socket:", 0) == 0) target = "socket";
    open[std::stoi(e.path().filename())] = target;
  }
  return open;
}

bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// The browser holds its pipes and nothing else of ours, our listener and
// connections least of all; and it ends, with all it started, when the
// client hangs up or the program is stopped.
TEST(PdfExport, TheBrowserHoldsOnlyItsPipesAndEndsWithTheExportOrTheProgram) {
  enum class End { hangUp, sigterm, sigint };
  for (End end : {End::hangUp, End::sigterm, End::sigint}) {
    ExportSetup x;
    x.root.write("a.md", "x");
    standInBrowser(x.bin.path());
    Served s = x.serve("wait");
    const std::string body = exportRequest("a.md", "# x").dump();
    // Sent by hand, to hang up halfway.
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(s.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head = "POST /api/pdf HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                             "\r\nAuthorization: " + credentialFor(s.port) +
                             "\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(send(client, (head + body).data(), head.size() + body.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size() + body.size()));

    std::istringstream pids(waitForFile(x.bin.path() / "pids"));
    pid_t browser = 0, helper = 0;
    ASSERT_TRUE(pids >> browser >> helper) << "the stand-in never got its page";
    auto fds = openDescriptors(browser);
    EXPECT_EQ(fds.size(), 5u);
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1].rfind(x.tmp.path().string() + "/tarnwick-pdf-", 0), 0u) << fds[1];
    EXPECT_EQ(fds[2], fds[1]);
    EXPECT_EQ(fds[3], "pipe");
    EXPECT_EQ(fds[4], "pipe");
    for (const auto& [fd, what] : fds) EXPECT_NE(what, "socket") << fd;

    switch (end) {
      case End::hangUp:
        close(client);
        break;
      case End::sigterm:
        kill(s.program.pid(), SIGTERM);
        break;
      case End::sigint:
        kill(s.program.pid(), SIGINT);
        break;
    }
    EXPECT_TRUE(waitUntil([&] { return gone(browser) && gone(helper); }, 10s))
        << "the browser outlived " << static_cast<int>(end);
    if (end != End::hangUp) {
      EXPECT_EQ(s.program.wait(), 128 + (end == End::sigterm ? SIGTERM : SIGINT));
      close(client);
    } else {
      EXPECT_TRUE(s.program.running());
    }
    std::ofstream(x.bin.path() / "go");
  }
}

// Exports at once, each with a browser of its own that prints the page it
// fetched: each PDF holds its own document.
TEST(ConcurrentPdf, ExportsAtOnceEachPrintTheirOwnPage) {
  ExportSetup x;
  standInBrowser(x.bin.path());
  constexpr int exports = 4;
  for (int i = 0; i < exports; ++i) x.root.write("doc" + std::to_string(i) + ".md", "");
  Served s = x.serve("page");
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

// How many pixels of the PDF's first page, drawn at 100 dpi, are within a
// small distance of the colour `rgb` (0xRRGGBB); -1 when it cannot be drawn.
int pixelsOfColour(const fs::path& pdf, std::uint32_t rgb) {
  auto r = runProcess({"pdftoppm", "-r", "100", "-f", "1", "-l", "1", pdf.string()});
  if (!r || r->exitCode != 0) return -1;
  std::istringstream in(r->out);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  in >> magic >> width >> height >> depth;
  in.get();  // the one space that ends the header
  if (magic != "P6" || depth != 255) return -1;
  const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
  int count = 0;
  for (int i = 0; i < width * height; ++i) {
    char px[3];
    if (!in.read(px, 3)) return -1;
    count += near(static_cast<unsigned char>(px[0]), (rgb >> 16) & 0xff) &&
             near(static_cast<unsigned char>(px[1]), (rgb >> 8) & 0xff) &&
             near(static_cast<unsigned char>(px[2]), rgb & 0xff);
  }
  return count;
}

// The print sheet colours code as the light theme does: a keyword is in
// the palette's keyword red, which nothing else on the page is; a block
// without a grammar stays in the text's colour.
TEST(PdfChromium, CodeIsPrintedInTheLightThemesColours) {
  ChromiumSetup x;
  x.root.write("codigo.md", "");
  Served s = x.serve();
  constexpr std::uint32_t keywordRed = 0xcf222e;
  const std::string plain = "# Código\n\n```klingon\nconst return while function\n```\n";
  auto r = post(s.port, "/api/pdf", exportRequest("codigo.md", plain));
  ASSERT_EQ(r.status, 200) << r.text;
  const fs::path pdf = x.root.path() / "codigo.pdf";
  EXPECT_EQ(pixelsOfColour(pdf, keywordRed), 0);

  const std::string coloured =
      "# Código\n\n```js\nconst x = 1; return; while (x) {} function f() {}\n```\n";
  r = post(s.port, "/api/pdf", exportRequest("codigo.md", coloured, true));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_NE(pdfText(pdf).find("const x = 1;"), std::string::npos) << pdfText(pdf);
  EXPECT_GT(pixelsOfColour(pdf, keywordRed), 50);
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

// Another user of the machine reads every command line and environment it
// may while exports run, and tries at once whatever looks like a key: as an
// API bearer, a print page's name, a raw key. Nothing lets it in.
TEST(PdfChromium, AnotherUserWatchingTheProcessesFindsNoWayIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to watch as another user (nobody)";
  ChromiumSetup x;
  x.root.write("docs/informe.md", "");
  x.root.write("docs/punto.png", kPng);
  Served s = x.serve();
  TempDir watcher;
  const fs::path snoop = watcher.path() / "proc_snoop.py";
  fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / "tests/integration/proc_snoop.py", snoop);
  const fs::path stop = watcher.path() / "stop";
  handOver(watcher.path(), *unprivilegedAccount());

  RunOptions limit;
  limit.timeout = 150s;
  Result<RunResult> watched = fail("not run");
  std::thread watching([&] {
    watched =
        runProcess({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    "/usr/bin/python3", snoop.string(), std::to_string(s.port), stop.string()},
                   limit);
  });
  // Started and looking before the first export.
  std::this_thread::sleep_for(500ms);
  constexpr int exports = 10;
  for (int i = 0; i < exports; ++i) {
    auto r = post(s.port, "/api/pdf",
                  exportRequest("docs/informe.md",
                                "# Informe " + std::to_string(i) + "\n\n![p](punto.png)\n", true));
    EXPECT_EQ(r.status, 200) << r.text;
  }
  std::ofstream(stop.string()).close();
  watching.join();
  ASSERT_TRUE(watched) << watched.error();
  EXPECT_FALSE(watched->timedOut);
  const std::string report = watched->out;
  EXPECT_EQ(report.find("OPEN"), std::string::npos) << report;
  // It saw the browsers come and go, and tried what it found.
  std::istringstream lines(report);
  std::string word;
  int browsers = 0, tokens = 0;
  lines >> word >> browsers >> word >> tokens;
  EXPECT_GE(browsers, 1) << report << watched->err;
  EXPECT_GE(tokens, 1) << report << watched->err;
  EXPECT_EQ(pdfText(x.root.path() / "docs" / "informe.pdf").find("Informe 9"), 0u);
}

}  // namespace
}  // namespace twk::test
