// Libraries loaded while the program runs instead of at its start, and the
// functions taken from them as tables. A library that is missing then costs
// only the feature that needs it, and on Windows no DLL planted beside the
// program can stand in for a system one.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

namespace twk {

// A loaded library. It is never unloaded, so what is taken from it stays
// valid for the life of the process.
class Library {
 public:
  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}

  // The system's library with this file name (such as "user32.dll" or
  // "libwebkit2gtk-4.1.so.0"); false when it cannot be loaded. On Windows it
  // comes only from the system folder; elsewhere from where the dynamic
  // loader looks, its symbols kept to itself.
  static Library system(const char* name);
#ifdef _WIN32
  // The library at the absolute `path`, which may lie anywhere (a browser
  // runtime, a DLL shipped beside the program); the libraries it needs come
  // from its own folder or the system folder.
  static Library at(const std::wstring& path);
#endif

  explicit operator bool() const { return handle_ != nullptr; }

  // The function exported as `name`, as a pointer of type `F`; null when the
  // library does not have it (or none was loaded).
  template <class F>
  F function(const char* name) const {
    // Through a generic function pointer: a data pointer may not become a
    // function pointer directly.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address(name)));
  }

 private:
  void* address(const char* name) const;
  void* handle_ = nullptr;
};

// A table of the functions of one library is a struct with a member for each,
// named and typed after the function's own declaration, each function named
// once in a list macro:
//
//   #define TWK_VERSION_FUNCTIONS(X) X(GetFileVersionInfoSizeW) X(VerQueryValueW)
//   struct Version {
//     static constexpr const char* library = "version.dll";
//     TWK_FUNCTION_TABLE(TWK_VERSION_FUNCTIONS)
//   };
//
// `library` is needed only by `systemFunctions`.
#define TWK_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
#define TWK_FUNCTION_VISIT(name) visit(name, #name);
#define TWK_FUNCTION_TABLE(LIST)     \
  LIST(TWK_FUNCTION_POINTER)         \
  template <class Visit>             \
  void eachFunction(Visit&& visit) { \
    LIST(TWK_FUNCTION_VISIT)         \
  }

// The table `Table` filled from `library`: every function, or nothing when
// the library or any one of them is missing.
template <class Table>
std::optional<Table> loadFunctions(const Library& library) {
  if (!library) return std::nullopt;
  Table table;
  bool complete = true;
  table.eachFunction([&](auto& pointer, const char* name) {
    pointer = library.function<std::remove_reference_t<decltype(pointer)>>(name);
    complete = complete && pointer;
  });
  if (!complete) return std::nullopt;
  return table;
}

// The table `Table` from the system library `Table::library`, loaded on the
// first call and kept; null when it is incomplete, and then for good. Safe
// from any thread.
template <class Table>
const Table* systemFunctions() {
  static const std::optional<Table> table = loadFunctions<Table>(Library::system(Table::library));
  return table ? &*table : nullptr;
}

}  // namespace twk
