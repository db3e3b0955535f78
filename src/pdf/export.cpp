#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"
#include "workspace/root.h"

namespace twk {

namespace {

constexpr std::chrono::seconds kExportLimit{90};

// A temporary folder deleted with everything in it when this value goes.
class TempFolder {
 public:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  ~TempFolder() { removeTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A headless browser on a blank page, driven over its DevTools pipe: the
// page to print and the pass to read it never go on the command line, which
// every user of the machine may read. Nothing it does by itself reaches the
// network.
std::vector<std::string> browserCommand(const std::string& browser, const std::string& folder) {
  std::vector<std::string> argv = {
      browser,
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--user-data-dir=" + nativepath::join(folder, "profile"),
      "--remote-debugging-pipe",
  };
  // Chromium refuses to start as root with its sandbox on. Edge and Chrome
  // keep theirs for any user on Windows.
  if (runningAsRoot()) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");
  return argv;
}

}  // namespace

std::string pdfPath(std::string_view document) {
  auto dot = document.rfind('.');
  auto sep = document.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) {
    return std::string(document) + ".pdf";
  }
  return std::string(document.substr(0, dot)) + ".pdf";
}

Result<void> exportWith(const std::string& browser, std::string_view serverURL,
                        std::string_view path, std::string_view content,
                        const std::string& destination, std::chrono::milliseconds limit,
                        std::stop_token stop) {
  auto token = randomHex(16);
  if (!token) return std::move(token).takeError();
  auto pass = randomHex(16);
  if (!pass) return std::move(pass).takeError();
  RegisteredPage page(*token, *pass, path, content);
  auto made = makeTempFolder("tarnwick-pdf-");
  if (!made) return std::move(made).takeError();
  TempFolder folder(std::move(*made));

  PrintOrder order{std::string(serverURL),
                   std::string(serverURL) + "/print/" + *token,
                   std::move(*pass),
                   nativepath::join(folder.path(), "browser.log"),
                   std::chrono::steady_clock::now() + limit,
                   std::move(stop)};
  // Goes before its folder does: the browser must be gone before its
  // profile is deleted.
  auto browserRun = PipedChild::start(browserCommand(browser, folder.path()), order.log);
  if (!browserRun) return std::move(browserRun).takeError();
  auto pdf = printThroughPipe(*browserRun, order);
  closeBrowser(*browserRun);
  if (!pdf) return std::move(pdf).takeError();
  return saveFile(destination, *pdf);
}

Result<void> exportPDF(std::string_view serverURL, std::string_view path, std::string_view content,
                       const std::string& destination, std::stop_token stop) {
  auto browser = findChromium();
  if (!browser) return std::move(browser).takeError();
  return exportWith(*browser, serverURL, path, content, destination, kExportLimit, std::move(stop));
}

Result<std::string> exportDocument(std::string_view serverURL, std::string_view path,
                                   std::string_view content, bool overwrite, std::stop_token stop) {
  const std::string root = currentRoot();
  // Never through a linked folder, as the tree never enters one.
  auto document = resolve(path);
  if (!document) return document;
  // The PDF goes beside its document, and beside the root folder is outside it.
  if (*document == root) return fail(ErrorKind::badRequest, "ruta fuera de la carpeta abierta");
  std::string pdf = pdfPath(*document);
  if (!overwrite) {
    auto status = fileStatus(pdf);
    if (status && status->kind != FileKind::missing) {
      return fail(ErrorKind::conflict, "ya existe " + nativepath::base(pdf));
    }
  }
  if (auto exported = exportPDF(serverURL, path, content, pdf, std::move(stop)); !exported) {
    return std::move(exported).takeError();
  }
  return pdf;
}

}  // namespace twk
