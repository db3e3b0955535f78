#include "platform/library.h"

#include <dlfcn.h>

namespace twk {

Library Library::system(const char* name) { return Library(dlopen(name, RTLD_NOW | RTLD_LOCAL)); }

// The lookup searches what the library brought in with it too.
void* Library::address(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace twk
