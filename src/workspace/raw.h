// Any file below the root, as /raw/ serves it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

namespace twk {

// A file below the root as /raw/ serves it: open, to be read as it is sent.
struct RawFile {
  std::shared_ptr<const ReadableFile> file;
  std::string type;  // `mediaType` of its name and first bytes
};

// Any file below the root, unchanged. Fails as a bad request for a path
// `resolve` refuses, as not found ("404 page not found") for a folder or
// nothing, and as forbidden ("sin permiso para leer el archivo") for a file
// the user may not read.
Result<RawFile> openRawFile(std::string_view pagePath);

}  // namespace twk
