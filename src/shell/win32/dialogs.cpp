// The message box and the folder dialog on Windows.
#include <windows.h>

#include <shobjidl.h>

#include <utility>

#include "shell/internal_host.h"
#include "shell/shell.h"
#include "shell/win32/internal.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr CLSID clsidFileOpenDialog = {
    0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
constexpr IID iidFileOpenDialog = {
    0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
constexpr IID iidShellItem = {
    0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

#define TWK_SHELL32_FUNCTIONS(X) X(SHCreateItemFromParsingName)
struct Shell32 {
  static constexpr const char* library = "shell32.dll";
  TWK_FUNCTION_TABLE(TWK_SHELL32_FUNCTIONS)
};

// Apart from the window's functions, so that a window that cannot start can
// still say so.
#define TWK_MESSAGE_BOX_FUNCTIONS(X) X(MessageBoxW)
struct MessageBoxFunctions {
  static constexpr const char* library = "user32.dll";
  TWK_FUNCTION_TABLE(TWK_MESSAGE_BOX_FUNCTIONS)
};

// The shell's item for a path; empty when the path names nothing the shell
// can show.
ComRef<IShellItem> shellItem(const std::string& path) {
  ComRef<IShellItem> item;
  const Shell32* shell = systemFunctions<Shell32>();
  if (!shell) return item;
  if (FAILED(shell->SHCreateItemFromParsingName(widen(path).c_str(), nullptr, iidShellItem,
                                                reinterpret_cast<void**>(item.put())))) {
    item.reset();
  }
  return item;
}

// Settings the dialog can do without: a failure leaves the system's default.
void prepare(IFileOpenDialog& dialog, const std::string& start) {
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.GetOptions(&options);
  // Folders only, and only folders of the file system: the result is a path.
  dialog.SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog.SetTitle(L"Seleccionar carpeta");
  if (!start.empty()) {
    if (auto folder = shellItem(start)) dialog.SetFolder(folder.get());
  }
  for (const wslDistro& distro : wslDistros()) {
    if (auto place = shellItem(distro.path)) dialog.AddPlace(place.get(), FDAP_BOTTOM);
  }
}

// The close question is the system's message box with Yes, No and Cancel
// named after what they do: the first window of the thread to become active
// once the question is asked is the box, about to show, and its buttons
// take their labels then. The first letter of each is its key with Alt.
thread_local HHOOK closeHook = nullptr;

LRESULT CALLBACK nameCloseAnswers(int code, WPARAM wParam, LPARAM lParam) {
  const User32* user = systemFunctions<User32>();
  if (code == HCBT_ACTIVATE && closeHook) {
    HWND box = reinterpret_cast<HWND>(wParam);
    const int buttons[] = {IDYES, IDNO, IDCANCEL};
    for (int answer = 0; answer < 3; ++answer) {
      std::wstring label = L"&" + widen(closeLabels[answer]);
      user->SetDlgItemTextW(box, buttons[answer], label.c_str());
    }
    // The window activated when the box goes is no box: leave it alone.
    user->UnhookWindowsHookEx(std::exchange(closeHook, nullptr));
  }
  return user->CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// Asked from the window's own messages, so user32 is there.
CloseAnswer askBeforeClosing(NativeWindow owner) {
  const User32* user = systemFunctions<User32>();
  closeHook = user->SetWindowsHookExW(WH_CBT, nameCloseAnswers, nullptr, GetCurrentThreadId());
  int answer = messageBox(owner, closeQuestion, MB_YESNOCANCEL | MB_ICONWARNING);
  if (closeHook) user->UnhookWindowsHookEx(std::exchange(closeHook, nullptr));
  switch (answer) {
    case IDYES:
      return CloseAnswer::save;
    case IDNO:
      return CloseAnswer::discard;
    default:
      return CloseAnswer::cancel;
  }
}

// MessageBoxW runs its own message loop and may be called from any thread.
int messageBox(NativeWindow owner, std::string_view text, unsigned flags) {
  const MessageBoxFunctions* user = systemFunctions<MessageBoxFunctions>();
  if (!user) return 0;
  return user->MessageBoxW(static_cast<HWND>(owner), widen(text).c_str(), L"Tarnwick", flags);
}

Result<std::string> pickFolder(NativeWindow owner, const std::string& start) {
  const Ole32* ole = systemFunctions<Ole32>();
  ComRef<IFileOpenDialog> dialog;
  HRESULT hr =
      ole ? ole->CoCreateInstance(clsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  iidFileOpenDialog, reinterpret_cast<void**>(dialog.put()))
          : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (FAILED(hr)) return fail(callFailure("CoCreateInstance", hr));
  prepare(*dialog, start);

  hr = dialog->Show(static_cast<HWND>(owner));
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return fail(callFailure("IFileDialog.Show", hr));
  ComRef<IShellItem> chosen;
  hr = dialog->GetResult(chosen.put());
  if (FAILED(hr)) return fail(callFailure("IFileDialog.GetResult", hr));
  CoString path;
  hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, path.put());
  if (FAILED(hr)) return fail(callFailure("IShellItem.GetDisplayName", hr));
  return path.utf8();
}

}  // namespace twk
