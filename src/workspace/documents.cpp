// Opening, saving and creating documents below the root.
#include <algorithm>

#include "platform/files.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

// "# " and the file's name without its extension: what a new, empty
// document starts with.
std::string titleLine(const std::string& path) {
  std::string name = nativepath::base(path);
  name.resize(name.size() - nativepath::ext(name).size());
  return "# " + name + "\n";
}

std::string withSlashes(std::string pagePath) {
  std::replace(pagePath.begin(), pagePath.end(), '\\', '/');
  return pagePath;
}

}  // namespace

Result<std::string> readDocument(std::string_view pagePath) {
  auto path = resolve(pagePath);
  if (!path) return path;
  auto content = readFile(*path);
  if (!content) return std::move(content).takeError(ErrorKind::notFound);
  return content;
}

Result<std::string> saveDocument(std::string pagePath, std::string_view content) {
  auto path = resolve(pagePath);
  if (!path) return path;
  if (auto saved = saveFile(*path, content); !saved) return std::move(saved).takeError();
  return withSlashes(std::move(pagePath));
}

Result<std::string> createDocument(std::string pagePath, std::string content) {
  if (!isMarkdown(pagePath)) pagePath += ".md";
  auto path = resolve(pagePath);
  if (!path) return path;
  auto existing = fileStatus(*path);
  if (existing && existing->kind != FileKind::missing) {
    return fail(ErrorKind::conflict, "el archivo ya existe");
  }
  if (auto made = makeFolders(nativepath::dir(*path)); !made) return std::move(made).takeError();
  if (content.empty()) content = titleLine(*path);
  if (auto saved = saveFile(*path, content); !saved) return std::move(saved).takeError();
  return withSlashes(std::move(pagePath));
}

}  // namespace twk
