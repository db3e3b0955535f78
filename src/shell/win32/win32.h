// What the Windows host's files share: the system libraries' entry points,
// COM references, and text in the system's UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/win32.h"

namespace twk {

using win32::narrow;
using win32::widen;

// Entry points of the system libraries, loaded on first use and only from
// the Windows system folder, so a DLL of the same name beside the program or
// in the working folder is never picked up. A member is null when its
// library or the function is missing; `complete` says whether none is.

struct User32 {
  decltype(&::CreateWindowExW) CreateWindowExW = nullptr;
  decltype(&::DefWindowProcW) DefWindowProcW = nullptr;
  decltype(&::DestroyWindow) DestroyWindow = nullptr;
  decltype(&::DispatchMessageW) DispatchMessageW = nullptr;
  decltype(&::GetClientRect) GetClientRect = nullptr;
  decltype(&::GetDpiForWindow) GetDpiForWindow = nullptr;
  decltype(&::GetMessageW) GetMessageW = nullptr;
  decltype(&::GetWindowLongPtrW) GetWindowLongPtrW = nullptr;
  decltype(&::LoadCursorW) LoadCursorW = nullptr;
  decltype(&::LoadImageW) LoadImageW = nullptr;
  decltype(&::MessageBoxW) MessageBoxW = nullptr;
  decltype(&::PostMessageW) PostMessageW = nullptr;
  decltype(&::PostQuitMessage) PostQuitMessage = nullptr;
  decltype(&::RegisterClassExW) RegisterClassExW = nullptr;
  decltype(&::SetWindowLongPtrW) SetWindowLongPtrW = nullptr;
  decltype(&::SetWindowPos) SetWindowPos = nullptr;
  decltype(&::SetWindowTextW) SetWindowTextW = nullptr;
  decltype(&::ShowWindow) ShowWindow = nullptr;
  decltype(&::SystemParametersInfoW) SystemParametersInfoW = nullptr;
  decltype(&::TranslateMessage) TranslateMessage = nullptr;
  bool complete = false;
};
const User32& user32();

struct Ole32 {
  decltype(&::CoCreateInstance) CoCreateInstance = nullptr;
  decltype(&::CoInitializeEx) CoInitializeEx = nullptr;
  decltype(&::CoTaskMemFree) CoTaskMemFree = nullptr;
  bool complete = false;
};
const Ole32& ole32();

// The rest need one function each; null when missing.
using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
DwmSetWindowAttributeFn dwmSetWindowAttribute();
using ShCreateItemFromParsingNameFn = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
ShCreateItemFromParsingNameFn shCreateItemFromParsingName();

// The address of `name` in the library at the absolute `path`, whose own
// dependencies come from its folder or the system folder; null when either
// is missing. The library stays loaded for the life of the process.
FARPROC procAddress(const std::wstring& path, const char* name);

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
