#include "app/app.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// The arguments as Windows holds them, in UTF-16, turned into the UTF-8 the
// program speaks: the narrow ones of main come in the ANSI code page, where a
// folder named "Año" or "Заметки" is mangled or lost.
int wmain(int argc, wchar_t** argv) {
  // Libraries loaded from here on (the delay-loaded ones among them) come
  // from the system folder only, never from a DLL planted beside the program
  // or in the working folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) utf8.push_back(twk::win32::narrow(argv[i]));
  std::vector<char*> args;
  for (auto& a : utf8) args.push_back(a.data());
  args.push_back(nullptr);
  return twk::runMain(argc, args.data());
}
#else
int main(int argc, char** argv) { return twk::runMain(argc, argv); }
#endif
