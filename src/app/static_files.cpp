#include "app/static_files.h"

namespace twk {

std::optional<std::string_view> staticFile(std::string_view name) {
  for (const auto& f : embeddedFiles()) {
    if (f.name == name) return f.bytes;
  }
  return std::nullopt;
}

}  // namespace twk
