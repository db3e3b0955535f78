#include "platform/win32/internal_syscalls.h"

namespace twk::winsys {

namespace {

const Calls real = {::CreateFileW, ::ReplaceFileW, ::MoveFileExW, ::WriteFile};

Calls current = real;

}  // namespace

Calls& calls() { return current; }
const Calls& realCalls() { return real; }

}  // namespace twk::winsys
