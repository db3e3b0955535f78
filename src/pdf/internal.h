// What the files of the PDF export share with each other and with its tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// A print page in the process-wide table for as long as this value lives, so
// every way out of an export takes its page down again.
class RegisteredPage {
 public:
  // The print page of the document at `path` with the text `content`,
  // named by `token`.
  RegisteredPage(std::string token, std::string_view path, std::string_view content);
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

// `exportPDF` with a given browser and time limit.
Result<void> exportWith(const std::string& browser, std::string_view serverURL,
                        std::string_view path, std::string_view content,
                        const std::string& destination, std::chrono::milliseconds limit);

// Where Edge and Chrome install themselves on Windows, Edge before Chrome,
// below each of ProgramFiles(x86), ProgramFiles and LocalAppData that `env`
// (the environment's value of a name, "" when unset) gives.
std::vector<std::string> installedBrowsers(const std::function<std::string(const char*)>& env);

}  // namespace twk
