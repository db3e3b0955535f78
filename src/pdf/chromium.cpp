#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/process.h"

namespace twk {

std::vector<std::string> installedBrowsers(const std::function<std::string(const char*)>& env) {
  std::vector<std::string> candidates;
  for (const char* name : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string folder = env(name);
    if (folder.empty()) continue;
    candidates.push_back(winpath::join(folder, "Microsoft\\Edge\\Application\\msedge.exe"));
    candidates.push_back(winpath::join(folder, "Google\\Chrome\\Application\\chrome.exe"));
  }
  return candidates;
}

Result<std::string> findChromium() {
  for (const auto& candidate : installedBrowsers(environmentValue)) {
    if (auto status = fileStatus(candidate); status && status->kind != FileKind::missing) {
      return candidate;
    }
  }
  for (const char* name :
       {"msedge", "microsoft-edge", "google-chrome", "chromium", "chromium-browser"}) {
    if (std::string found = findProgram(name); !found.empty()) return found;
  }
  return fail("no se encontró Microsoft Edge ni Chrome para generar el PDF");
}

}  // namespace twk
