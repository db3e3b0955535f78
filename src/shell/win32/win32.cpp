#include "shell/win32/win32.h"

#include <cstdio>

#include "platform/system_library.h"

namespace twk {

namespace {

// Sets `fn` to the system library's procedure `name`, and `complete` to
// false when there is none.
template <class F>
void load(F*& fn, const wchar_t* library, const char* name, bool& complete) {
  fn = systemFunction<F*>(library, name);
  if (!fn) complete = false;
}

User32 loadUser32() {
  User32 u;
  const wchar_t* m = L"user32.dll";
  u.complete = true;
  bool& ok = u.complete;
  load(u.CreateWindowExW, m, "CreateWindowExW", ok);
  load(u.DefWindowProcW, m, "DefWindowProcW", ok);
  load(u.DestroyWindow, m, "DestroyWindow", ok);
  load(u.DispatchMessageW, m, "DispatchMessageW", ok);
  load(u.GetClientRect, m, "GetClientRect", ok);
  load(u.GetDpiForWindow, m, "GetDpiForWindow", ok);
  load(u.GetMessageW, m, "GetMessageW", ok);
  load(u.GetWindowLongPtrW, m, "GetWindowLongPtrW", ok);
  load(u.LoadCursorW, m, "LoadCursorW", ok);
  load(u.LoadImageW, m, "LoadImageW", ok);
  load(u.MessageBoxW, m, "MessageBoxW", ok);
  load(u.PostMessageW, m, "PostMessageW", ok);
  load(u.PostQuitMessage, m, "PostQuitMessage", ok);
  load(u.RegisterClassExW, m, "RegisterClassExW", ok);
  load(u.SetWindowLongPtrW, m, "SetWindowLongPtrW", ok);
  load(u.SetWindowPos, m, "SetWindowPos", ok);
  load(u.SetWindowTextW, m, "SetWindowTextW", ok);
  load(u.ShowWindow, m, "ShowWindow", ok);
  load(u.SystemParametersInfoW, m, "SystemParametersInfoW", ok);
  load(u.TranslateMessage, m, "TranslateMessage", ok);
  return u;
}

Ole32 loadOle32() {
  Ole32 o;
  const wchar_t* m = L"ole32.dll";
  o.complete = true;
  bool& ok = o.complete;
  load(o.CoCreateInstance, m, "CoCreateInstance", ok);
  load(o.CoInitializeEx, m, "CoInitializeEx", ok);
  load(o.CoTaskMemFree, m, "CoTaskMemFree", ok);
  return o;
}

}  // namespace

const User32& user32() {
  static const User32 loaded = loadUser32();
  return loaded;
}

const Ole32& ole32() {
  static const Ole32 loaded = loadOle32();
  return loaded;
}

DwmSetWindowAttributeFn dwmSetWindowAttribute() {
  static const auto fn =
      systemFunction<DwmSetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  return fn;
}

ShCreateItemFromParsingNameFn shCreateItemFromParsingName() {
  static const auto fn =
      systemFunction<ShCreateItemFromParsingNameFn>(L"shell32.dll", "SHCreateItemFromParsingName");
  return fn;
}

FARPROC procAddress(const std::wstring& path, const char* name) {
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return library ? GetProcAddress(library, name) : nullptr;
}

std::wstring programFolder() {
  // Long-path aware: the path may be longer than MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::string callFailure(std::string_view call, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(call) + ": " + code;
}

CoString::~CoString() {
  if (p_ && ole32().CoTaskMemFree) ole32().CoTaskMemFree(p_);
}

}  // namespace twk
