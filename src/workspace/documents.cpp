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

Result<DocumentText> readDocument(std::string_view pagePath) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  auto content = readFile(*path);
  if (!content) return std::move(content).takeError(ErrorKind::notFound);
  return decodeDocument(std::move(*content));
}

Result<std::string> saveDocument(std::string pagePath, std::string_view content,
                                 TextEncoding encoding) {
  auto path = resolve(pagePath);
  if (!path) return path;
  // What cannot be read here is for the save to report, or to create.
  if (auto head = readFileHead(*path, binaryTestBytes); head && looksBinary(*head)) {
    return fail(ErrorKind::conflict, "es un archivo binario: no se guarda encima");
  }
  auto bytes = encodeDocument(content, encoding);
  if (!bytes) return bytes;
  if (auto saved = saveFile(*path, *bytes); !saved) return std::move(saved).takeError();
  return withSlashes(std::move(pagePath));
}

Result<std::string> createDocument(std::string pagePath, std::string content,
                                   TextEncoding encoding) {
  if (!isMarkdown(pagePath)) pagePath += ".md";
  auto path = resolve(pagePath);
  if (!path) return path;
  auto existing = fileStatus(*path);
  if (existing && existing->kind != FileKind::missing) {
    return fail(ErrorKind::conflict, "el archivo ya existe");
  }
  if (content.empty()) content = titleLine(*path);
  auto bytes = encodeDocument(content, encoding);
  if (!bytes) return bytes;
  if (auto made = makeFolders(nativepath::dir(*path)); !made) return std::move(made).takeError();
  if (auto saved = saveFile(*path, *bytes); !saved) return std::move(saved).takeError();
  return withSlashes(std::move(pagePath));
}

}  // namespace twk
