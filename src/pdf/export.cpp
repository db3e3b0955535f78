#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/text.h"
#include "workspace/workspace.h"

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

std::vector<std::string> browserCommand(const std::string& browser, std::string_view serverURL,
                                        const std::string& folder, const std::string& token) {
  std::vector<std::string> argv = {
      browser,
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--user-data-dir=" + nativepath::join(folder, "profile"),
      "--no-pdf-header-footer",
      "--print-to-pdf-no-header",
      // Bookmarks from the headings; a browser that does not know the switch
      // ignores it and prints the same PDF without them.
      "--generate-pdf-document-outline",
      // Lets the diagrams draw before the page is printed.
      "--virtual-time-budget=10000",
      "--print-to-pdf=" + nativepath::join(folder, "out.pdf"),
  };
  // Chromium refuses to start as root with its sandbox on. Edge and Chrome
  // keep theirs for any user on Windows.
  if (runningAsRoot()) argv.push_back("--no-sandbox");
  argv.push_back(std::string(serverURL) + "/print/" + token);
  return argv;
}

std::string exitText(int code) {
  return code < 0 ? "terminado por una señal" : "exit status " + std::to_string(code);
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
                        const std::string& destination, std::chrono::milliseconds limit) {
  auto token = randomHex(16);
  if (!token) return std::move(token).takeError();
  RegisteredPage page(*token, path, content);
  auto made = makeTempFolder("tarnwick-pdf-");
  if (!made) return std::move(made).takeError();
  TempFolder folder(std::move(*made));

  RunOptions options;
  options.timeout = limit;
  auto run = runProcess(browserCommand(browser, serverURL, folder.path(), *token), options);
  if (!run) return fail(run.error() + ": ");
  if (run->timedOut) return fail("tiempo agotado generando el PDF");
  if (run->exitCode != 0) {
    std::string output = run->out + run->err;
    return fail(exitText(run->exitCode) + ": " + std::string(trimSpace(output)));
  }
  auto pdf = readFile(nativepath::join(folder.path(), "out.pdf"));
  if (!pdf || pdf->empty()) return fail("el navegador no generó el PDF");
  return saveFile(destination, *pdf);
}

Result<void> exportPDF(std::string_view serverURL, std::string_view path, std::string_view content,
                       const std::string& destination) {
  auto browser = findChromium();
  if (!browser) return std::move(browser).takeError();
  return exportWith(*browser, serverURL, path, content, destination, kExportLimit);
}

Result<std::string> exportDocument(std::string_view serverURL, std::string_view path,
                                   std::string_view content, bool overwrite) {
  const std::string root = currentRoot();
  auto document = resolveUnder(root, path, nativeFlavour);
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
  if (auto exported = exportPDF(serverURL, path, content, pdf); !exported) {
    return std::move(exported).takeError();
  }
  return pdf;
}

}  // namespace twk
