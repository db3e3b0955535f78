// What the Windows host's files share: the system libraries' entry points,
// COM references, and text in the system's UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/library.h"
#include "platform/win32/win32.h"

namespace twk {

using win32::narrow;
using win32::widen;

// What the host needs of the system's libraries, as tables of their
// functions (platform/library.h), loaded from the system folder on first use
// by `systemFunctions`: the window's of user32, and COM's.

#define TWK_USER32_FUNCTIONS(X) \
  X(CallNextHookEx)             \
  X(CreateWindowExW)            \
  X(DefWindowProcW)             \
  X(DestroyWindow)              \
  X(DispatchMessageW)           \
  X(GetClientRect)              \
  X(GetDpiForWindow)            \
  X(GetMessageW)                \
  X(GetWindowLongPtrW)          \
  X(LoadCursorW)                \
  X(LoadImageW)                 \
  X(PostMessageW)               \
  X(PostQuitMessage)            \
  X(RegisterClassExW)           \
  X(SetWindowLongPtrW)          \
  X(SetDlgItemTextW)            \
  X(SetWindowPos)               \
  X(SetWindowTextW)             \
  X(SetWindowsHookExW)          \
  X(ShowWindow)                 \
  X(SystemParametersInfoW)      \
  X(TranslateMessage)           \
  X(UnhookWindowsHookEx)
struct User32 {
  static constexpr const char* library = "user32.dll";
  TWK_FUNCTION_TABLE(TWK_USER32_FUNCTIONS)
};

#define TWK_OLE32_FUNCTIONS(X) \
  X(CoCreateInstance)          \
  X(CoInitializeEx)            \
  X(CoTaskMemFree)
struct Ole32 {
  static constexpr const char* library = "ole32.dll";
  TWK_FUNCTION_TABLE(TWK_OLE32_FUNCTIONS)
};

// The folder of the running executable, with a trailing separator.
std::wstring programFolder();

// A failed call as the user sees it: "Call: 0x80070005".
std::string callFailure(std::string_view call, HRESULT hr);

// One reference to a COM object, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes a reference the caller already holds.
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand back a new reference through an out parameter.
  T** put() {
    reset();
    return &p_;
  }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

// A wide string the system allocated with CoTaskMemAlloc, freed when it goes.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString();
  LPWSTR* put() { return &p_; }
  std::string utf8() const { return p_ ? narrow(p_) : std::string(); }

 private:
  LPWSTR p_ = nullptr;
};

}  // namespace twk
