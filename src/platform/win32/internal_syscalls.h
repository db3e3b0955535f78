// The system calls a save ends with on Windows, reached through one table so
// a test can put a failing call in place of a real one (a file system that
// cannot replace a file, a user who may write a file but not delete it, a
// disk that fills up half-way through a write) and
// watch what the program does. Only tests change the table, and only while
// no other thread uses it.
#pragma once

#include <windows.h>

namespace twk::winsys {

struct Calls {
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReplaceFileW) ReplaceFileW;
  decltype(&::MoveFileExW) MoveFileExW;
  decltype(&::WriteFile) WriteFile;
};

// The table in use; starts out holding the real calls.
Calls& calls();
// The real calls, for a test that wraps one of them.
const Calls& realCalls();

}  // namespace twk::winsys
