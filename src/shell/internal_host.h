// What each platform's window host gives the shell: the window itself, the
// folder dialog and the system's theme. One implementation per platform
// (gtk/ on Linux, win32/ on Windows); the shell's own rules stay outside.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"
#include "shell/internal_bridge.h"
#include "shell/shell.h"

namespace twk {

struct WindowOptions {
  std::string title;
  int width = 0;  // outer size in pixels
  int height = 0;
  std::string dataFolder;  // where the browser control keeps its profile
};

// A top-level window filled by the browser control. Every call belongs on the
// UI thread; other threads reach it only through `dispatch`.
class Window {
 public:
  // Creates the window centred on the screen, shown by the time `run`
  // starts. Fails, with a message for the user, when the browser control
  // cannot start: its first line says what failed, the rest what to do.
  static Result<std::unique_ptr<Window>> create(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  NativeWindow handle() const;
  void setMinSize(int width, int height);
  void setTitle(const std::string& title);
  // The title bar's theme.
  void setDark(bool dark);
  // Every close request asks `mayClose` first; false keeps the window open.
  void guardClose(std::function<bool()> mayClose);
  // Defines the bridge's functions in every document loaded from now on and
  // carries their calls to it with the calling document's address, which the
  // bridge checks; settlements reach the page after the binding has
  // returned. Returns once the next document loaded will have them; fails,
  // with a message for the user, when the control cannot add them.
  Result<void> serve(Bridge& bridge);
  void navigate(const std::string& url);
  // Runs `script` in the page's top document; what it gives is not kept.
  void runScript(const std::string& script);
  // Runs the window on the calling thread until it has been destroyed.
  void run();
  // Closes the window without asking `mayClose`: the way out once the page
  // has done what closing waited for.
  void close();

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Queues `fn` to run on the UI thread; safe from any thread, and the one way
// other threads touch the window.
void dispatch(std::function<void()> fn);

// Shows the system's folder dialog modal to `owner`, opening in `start` when
// that is an existing folder. The chosen folder's path, "" when the user
// cancels, or an error.
Result<std::string> pickFolder(NativeWindow owner, const std::string& start);

// What the user answers when the window closes with unsaved changes.
enum class CloseAnswer { save, discard, cancel };

// The question, and its answers' labels in the order of `CloseAnswer`.
inline constexpr const char* closeQuestion =
    "Hay cambios sin guardar. ¿Guardarlos antes de cerrar?";
inline constexpr const char* closeLabels[] = {"Guardar", "No guardar", "Cancelar"};

// Asks `closeQuestion` in the system's dialog, modal to `owner`, with a
// button for each answer; "Guardar" is the default, and a question closed
// by Escape or the window manager is cancelled. UI thread only.
CloseAnswer askBeforeClosing(NativeWindow owner);

// Whether the user's desktop prefers dark applications; false when unknown.
bool systemDark();

}  // namespace twk
