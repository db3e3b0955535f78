// What the files of the PDF export share with each other and with its tests.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace twk {

// The name of the promise that the print page's script sets on `window` and
// settles once the page is ready to print, its diagrams drawn. A page
// without it is not the print page: the browser was refused, or got another.
inline constexpr std::string_view kPrintReady = "twkPrintReady";

// The page's import map, as a script element whose addresses start at the
// site's root: the print page includes it to load the page's modules.
std::string_view importMap();

// A print page in the process-wide table for as long as this value lives, so
// every way out of an export takes its page down again.
class RegisteredPage {
 public:
  // The print page of the document at `path` with the text `content`,
  // named by `token` and read with `pass` (see `printPassAdmits`).
  RegisteredPage(std::string token, std::string pass, std::string_view path,
                 std::string_view content);
  ~RegisteredPage();
  RegisteredPage(const RegisteredPage&) = delete;
  RegisteredPage& operator=(const RegisteredPage&) = delete;

 private:
  std::string token_;
};

// The URL paths of the files the print page of the document at `path` with
// the text `content` loads from the workspace: its images below /raw/,
// decoded and clean, as the server sees the browser's requests for them.
std::vector<std::string> printedFiles(std::string_view path, std::string_view content);

// What the print browser is to do, and within what.
struct PrintOrder {
  std::string origin;  // our server's, as "http://127.0.0.1:PORT"
  std::string url;     // the print page's
  std::string pass;    // sent along with every request to `origin`, to no other
  std::string log;     // the file that holds what the browser wrote
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
};

// Has the browser in `browser`, started on a blank page with its DevTools
// pipe, print the page `order` names, and returns the PDF's bytes. Fails,
// with "el navegador no pudo leer la página de impresión", when what it
// loaded was not that page (it was refused, or the export had ended).
Result<std::string> printThroughPipe(PipedChild& browser, const PrintOrder& order);

// Asks the browser to close, and gives it a moment: one that ends by itself
// clears away the temporary files it made outside its profile.
void closeBrowser(PipedChild& browser);

// `exportPDF` with a given browser and time limit.
Result<void> exportWith(const std::string& browser, std::string_view serverURL,
                        std::string_view path, std::string_view content,
                        const std::string& destination, std::chrono::milliseconds limit,
                        std::stop_token stop = {});

// Where Edge and Chrome install themselves on Windows, Edge before Chrome,
// below each of ProgramFiles(x86), ProgramFiles and LocalAppData that `env`
// (the environment's value of a name, "" when unset) gives.
std::vector<std::string> installedBrowsers(const std::function<std::string(const char*)>& env);

}  // namespace twk
