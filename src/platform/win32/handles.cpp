#include "platform/handles.h"

#include <windows.h>

namespace twk {

std::optional<std::size_t> openFileLimit() { return std::nullopt; }

void keepFromChildren(std::uintptr_t socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace twk
