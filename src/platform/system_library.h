// Windows only: procedures of the system's own libraries. Beyond kernel32,
// which every process has, a library is loaded the first time one of its
// procedures is asked for, and only from the system folder, so a DLL of the
// same name planted beside the program or in the current folder is never
// loaded in its place.
#pragma once

namespace twk {

// The address of `procedure` in the system library `library` (such as
// L"advapi32.dll"); null when either cannot be found. The library stays
// loaded for the life of the process. Safe from any thread.
void* systemProcedure(const wchar_t* library, const char* procedure);

// `systemProcedure` as a pointer to a function of type `F`.
template <class F>
F systemFunction(const wchar_t* library, const char* procedure) {
  // Through a generic function pointer: a data pointer may not become a
  // function pointer directly.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(systemProcedure(library, procedure)));
}

}  // namespace twk
