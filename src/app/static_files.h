// The page's files, built into the executable (see cmake/embed.cmake); nothing
// is read from disk at run time.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace twk {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& embeddedFiles();

// The bytes of the embedded file with this exact name, if there is one.
std::optional<std::string_view> staticFile(std::string_view name);

}  // namespace twk
