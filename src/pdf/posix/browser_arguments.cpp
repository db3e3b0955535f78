#include <unistd.h>

#include "pdf/internal.h"

namespace twk {

std::vector<std::string> platformBrowserArguments() {
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) return {"--no-sandbox"};
  return {};
}

}  // namespace twk
