#include "platform/internal_saving.h"

#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"

namespace twk::saving {

std::string reason(const Fault& fault) {
  switch (fault.cause) {
    case Cause::diskFull:
      return "no hay espacio en el disco";
    case Cause::denied:
      return "sin permiso para escribir el archivo";
    case Cause::readOnlyDisk:
      return "el disco es de solo lectura";
    case Cause::inUse:
      return "otro programa tiene el archivo bloqueado";
    case Cause::tooLarge:
      return "el archivo es demasiado grande para el disco";
    case Cause::isFolder:
      return "es una carpeta";
    case Cause::noFolder:
      return "la carpeta del archivo no existe";
    case Cause::nameTooLong:
      return "el nombre es demasiado largo";
    case Cause::badName:
      return "el nombre del archivo no es válido";
    case Cause::diskError:
      return "error de lectura o escritura en el disco";
    case Cause::other:
      break;
  }
  return "error del sistema (" + fault.code + ")";
}

Error failure(const Fault& fault, bool existed) {
  return fail(fault.cause == Cause::denied ? ErrorKind::forbidden : ErrorKind::internal,
              reason(fault) +
                  (existed ? "; el archivo no se ha modificado" : "; el archivo no se ha creado"));
}

namespace {

Result<std::string> oldCopiesFolder() {
  const std::string base = localDataBaseFolder();
  if (base.empty()) return fail("no hay carpeta de datos del usuario");
  const std::string folder = nativepath::join(base, nativepath::join("tarnwick", "saving"));
  if (auto made = makePrivateFolder(folder); !made) return std::move(made).takeError();
  return folder;
}

}  // namespace

Result<void> guardedOverwrite(
    std::string_view name, std::string_view old, std::string_view content,
    const std::function<std::optional<Fault>(std::string_view)>& overwrite) {
  std::string copy;
  if (!old.empty()) {
    auto folder = oldCopiesFolder();
    auto kept =
        folder ? writePrivateFile(*folder, "", "-" + std::string(name), old) : std::move(folder);
    if (!kept) {
      return fail("no se pudo guardar una copia del contenido anterior (" + kept.error() +
                  "); el archivo no se ha modificado");
    }
    copy = std::move(*kept);
  }
  const std::optional<Fault> fault = overwrite(content);
  // The old content fitted before, so it fits again unless the disk itself
  // fails; then the copy is all that is left of it, and it stays.
  if (fault && overwrite(old)) {
    return fail(reason(*fault) + (copy.empty() ? "; el archivo quedó a medio escribir"
                                               : "; el contenido anterior está en " + copy));
  }
  if (!copy.empty()) (void)removeFile(copy);
  if (fault) return failure(*fault, true);
  return {};
}

}  // namespace twk::saving
