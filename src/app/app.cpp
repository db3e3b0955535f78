#include "app/app.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/flags.h"
#include "app/routes/routes.h"
#include "http/http.h"
#include "http/listener.h"
#include "http/router.h"
#include "pdf/pdf.h"
#include "platform/escapes.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/process.h"
#include "platform/random.h"
#include "shell/shell.h"
#include "workspace/drafts.h"
#include "workspace/feed.h"
#include "workspace/root.h"
#include "workspace/tree.h"

namespace twk {

namespace {

struct StartTarget {
  std::string root;      // "" when the argument named no usable folder or file
  std::string fileName;  // the Markdown file to open first, if one was named
};

// The folder or Markdown file named on the command line; anything else is
// ignored and the program starts without a folder.
StartTarget startTarget(const std::vector<std::string>& positional) {
  if (positional.empty()) return {};
  auto absolute = absoluteFolderPath(positional.front());
  if (!absolute) return {};
  const std::string path = std::move(*absolute);
  auto status = fileStatus(path);
  if (!status || status->kind == FileKind::missing) return {};
  if (status->kind == FileKind::folder) return {path, ""};
  if (!isMarkdown(nativepath::base(path))) return {};
  return {nativepath::dir(path), nativepath::base(path)};
}

std::string startURL(const std::string& secret, const std::string& fileName) {
  std::string url = serverURL() + "/?" + std::string(kSecretParameter) + "=" + secret;
  if (!fileName.empty()) url += "#" + escapePathSegment(fileName);
  return url;
}

// A secret of the run: 192 bits, valid until the process ends.
std::string makeSecret() {
  auto secret = randomHex(24);
  if (!secret) fatal("no se pudo crear la clave de esta sesión: " + secret.error());
  return std::move(*secret);
}

// The start file: a page that sends the browser on to `url` at once.
std::string startFilePage(const std::string& url) {
  const std::string href = escapeHTML(url);
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         href + "\"><title>Tarnwick</title></head><body><p><a href=\"" + href +
         "\">Abrir Tarnwick</a></p></body></html>\n";
}

// The start file the browser was given, removed once the browser has come
// in. Set while the server may already be serving, when the window could
// not start.
class StartFile {
 public:
  void set(std::string path) {
    std::lock_guard lock(mu_);
    path_ = std::move(path);
  }
  void remove() {
    std::lock_guard lock(mu_);
    if (!path_.empty()) removeTree(path_);
  }

 private:
  std::mutex mu_;
  std::string path_;
};

// Opens the start address in the default browser without putting it on a
// command line, where every user of the machine may read it: the browser
// gets a file only this user may read, which sends it on. Fails when the
// file cannot be written or the browser cannot be started.
Result<void> openThroughStartFile(const std::string& start, StartFile& startFile) {
  auto file = writePrivateFile(runtimeFolder(), "tarnwick-", ".html", startFilePage(start));
  if (!file) return std::move(file).takeError();
  startFile.set(*file);
  if (auto opened = startDetached(openCommand(*file)); !opened) {
    startFile.remove();
    return opened;
  }
  return {};
}

// Browser mode: prints the start address and, unless `noBrowser`, opens it
// in the default browser. Fails when the browser was wanted and could not be
// opened.
Result<void> startBrowserMode(const std::string& start, bool noBrowser, StartFile& startFile) {
  // The terminal is the user's own: the address there may hold the secret.
  logLine("tarnwick escuchando en " + start + " (Ctrl+C para salir)");
  if (noBrowser) return {};
  return openThroughStartFile(start, startFile);
}

// A port that cannot be had falls back to one the system picks.
std::unique_ptr<Listener> bindListener(std::int64_t port) {
  auto listener = Listener::bind(port);
  if (listener) return std::move(*listener);
  auto fallback = Listener::bind(0);
  if (!fallback) fatal(fallback.error());
  return std::move(*fallback);
}

[[noreturn]] void serveOrDie(Listener& listener, const Handler& handler, const Gate& gate) {
  auto served = listener.serve(handler, gate);
  fatal(served ? "el servidor HTTP se detuvo" : served.error());
}

// What turns a request down before its body is read. Besides the router's
// checks: only the API reads request bodies, and only who shows the secret
// reaches it. The page's own files are open to anyone on the machine, who
// must not make the server take in a body nobody reads.
Verdict checkHead(const Router& router, const Request& r) {
  Verdict verdict = router.gate(r);
  if (verdict.refusal) return verdict;
  const bool body =
      r.header("Transfer-Encoding") || r.header("Content-Length").value_or("0") != "0";
  if (body && !r.path.starts_with("/api/")) {
    return {plainError(413, "413 esta dirección no admite un cuerpo en la petición")};
  }
  return verdict;
}

}  // namespace

void fatal(std::string_view error) {
  logLine(error);
  messageBox(nullptr, error, mbOk | mbIconError);
  endChildProcesses();
  // Server threads may still be running: leave without tearing down shared state.
  std::_Exit(1);
}

int runMain(int argc, char** argv) {
  // A client that hangs up mid-reply must not end the process.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // A PDF export's browser must not outlive the program, whether the
  // window closes, Ctrl+C stops it or it is told to end.
  endChildProcessesOnStop();

  FlagParse parsed = parseFlags(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.outcome == FlagParse::Outcome::help) {
    std::fputs(flagUsage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == FlagParse::Outcome::error) {
    std::fputs((parsed.error + "\n" + flagUsage()).c_str(), stderr);
    return 2;
  }
  const Flags& flags = parsed.flags;

  dropOldDrafts();
  StartTarget target = startTarget(flags.positional);
  if (!target.root.empty()) replaceRoot(target.root);
  // Changes other programs make below the open folder reach the page's
  // event streams; how the folder is watched, when it must change, is told
  // here.
  const RootWatching watching([](std::string notice) { logLine(notice); });

  std::unique_ptr<Listener> listener = bindListener(flags.port);
  setServerURL("http://127.0.0.1:" + std::to_string(listener->port()));
  const std::string secret = makeSecret();
  const std::string start = startURL(secret, target.fileName);
  StartFile startFile;
  Access access{secret, makeSecret(), {printPassAdmits}, [&startFile] {
                  // Once the browser has come in, the file has done its work.
                  startFile.remove();
                }};
  const Router router(programRoutes(), listener->port(), std::move(access));
  const Handler handler = [&router](const Request& r) { return router(r); };
  const Gate gate = [&router](const Request& r) { return checkHead(router, r); };

  if (flags.browser) {
    if (auto opened = startBrowserMode(start, flags.noBrowser, startFile); !opened) {
      logLine("no se pudo abrir el navegador: " + opened.error() + "; abre la dirección de arriba");
    }
    serveOrDie(*listener, handler, gate);
  }

  std::thread server([&] { serveOrDie(*listener, handler, gate); });
  auto app = runApp(start);
  if (!app) {
    // Without its window the program is still of use in the browser: it
    // says why in one line (the message's first; the rest is advice for
    // when nothing else works) and goes on as -browser would.
    const std::string& why = app.error();
    logLine(why.substr(0, why.find('\n')) + " Tarnwick sigue en el navegador.");
    if (!startBrowserMode(start, flags.noBrowser, startFile)) fatal(why);
    server.join();
  }
  // The server thread is still serving: end the process without unwinding it.
  endChildProcesses();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace twk
