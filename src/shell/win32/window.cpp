// The window host on Windows: a Win32 window filled by the WebView2 control.
#include <windows.h>

#include <dwmapi.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/registry.h"
#include "shell/internal_host.h"
#include "shell/internal_placement.h"
#include "shell/win32/internal.h"
#include "shell/win32/internal_runtime.h"
#include "shell/win32/internal_webview2.h"

namespace twk {

using namespace webview2;

struct Window::Impl {
  HWND window = nullptr;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  std::function<bool()> mayClose;
  Bridge* bridge = nullptr;
  int minWidth = 0;
  int minHeight = 0;
};

namespace {

constexpr const char* startError =
    "no se pudo iniciar Microsoft Edge WebView2.\n\n"
    "Instálalo desde https://developer.microsoft.com/microsoft-edge/webview2/ "
    "o ejecuta tarnwick con -browser.";

constexpr const wchar_t* windowClass = L"TarnwickWindow";

// The window's functions. Every use comes after `Window::create` found them
// all.
const User32& user32() { return *systemFunctions<User32>(); }

// The title bar's theme; a window without it keeps a light one.
#define TWK_DWMAPI_FUNCTIONS(X) X(DwmSetWindowAttribute)
struct Dwmapi {
  static constexpr const char* library = "dwmapi.dll";
  TWK_FUNCTION_TABLE(TWK_DWMAPI_FUNCTIONS)
};

// Tells the window to run what `dispatch` queued.
constexpr UINT runDispatched = WM_APP + 1;
constexpr DWORD immersiveDarkMode = 20;

// ---- Functions queued for the UI thread ----

std::mutex dispatchLock;
std::deque<std::function<void()>> dispatched;
// The window that runs them; null before it exists and after it is gone, and
// then they wait.
std::atomic<HWND> dispatchTarget = nullptr;

void wakeDispatchTarget() {
  if (HWND target = dispatchTarget) user32().PostMessageW(target, runDispatched, 0, 0);
}

void runAllDispatched() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(dispatchLock);
    batch.swap(dispatched);
  }
  for (auto& fn : batch) fn();
}

// ---- COM handlers for the control's callbacks ----

template <class Member>
struct InvokeSignature;
template <class C, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using type = HRESULT(Args...);
};

template <class Interface, class Signature>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT(Args...)> final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, Interface::iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

template <class Interface, class Fn>
ComRef<Interface> makeHandler(Fn fn) {
  using Signature = typename InvokeSignature<decltype(&Interface::Invoke)>::type;
  return ComRef<Interface>::adopt(new Handler<Interface, Signature>(std::move(fn)));
}

// ---- The window ----

Window::Impl* implOf(HWND window) {
  return reinterpret_cast<Window::Impl*>(user32().GetWindowLongPtrW(window, GWLP_USERDATA));
}

void fitControl(Window::Impl& impl) {
  RECT client{};
  if (impl.controller && user32().GetClientRect(impl.window, &client)) {
    impl.controller->put_Bounds(client);
  }
}

void focusControl(Window::Impl& impl) {
  if (impl.controller) impl.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void setMinTrackSize(const Window::Impl& impl, HWND window, MINMAXINFO& info) {
  if (impl.minWidth <= 0) return;
  UINT dpi = user32().GetDpiForWindow(window);
  info.ptMinTrackSize.x = scaleForDpi(impl.minWidth, dpi);
  info.ptMinTrackSize.y = scaleForDpi(impl.minHeight, dpi);
}

// Moved to a screen of another scale: take the size the system proposes, so
// the window keeps its apparent size.
void followDpiChange(HWND window, const RECT& proposed) {
  user32().SetWindowPos(window, nullptr, proposed.left, proposed.top,
                        proposed.right - proposed.left, proposed.bottom - proposed.top,
                        SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const User32& u = user32();
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    u.SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Window::Impl* impl = implOf(window);
  if (!impl) return u.DefWindowProcW(window, message, wParam, lParam);

  switch (message) {
    case WM_GETMINMAXINFO:
      setMinTrackSize(*impl, window, *reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_DPICHANGED:
      followDpiChange(window, *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SIZE:
      // A minimised window's page rests: the control stops drawing it.
      if (impl->controller) impl->controller->put_IsVisible(wParam != SIZE_MINIMIZED);
      fitControl(*impl);
      return 0;
    case WM_MOVE:
      // Pop-ups of the page (a select's list) open where the window is now.
      if (impl->controller) impl->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE: {
      LRESULT result = u.DefWindowProcW(window, message, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE) focusControl(*impl);
      return result;
    }
    case WM_SETFOCUS:
      focusControl(*impl);
      return 0;
    case WM_CLOSE:
      if (impl->mayClose && !impl->mayClose()) return 0;
      u.DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      dispatchTarget = nullptr;
      if (impl->controller) impl->controller->Close();
      impl->window = nullptr;
      u.PostQuitMessage(0);
      return 0;
    case runDispatched:
      runAllDispatched();
      return 0;
  }
  return u.DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass(HINSTANCE instance) {
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    // The small icon comes from the same group, in the size the system needs.
    wc.hIcon = static_cast<HICON>(user32().LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0,
                                                      0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hCursor = user32().LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = windowClass;
    return user32().RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

// A hidden window on the primary screen, its size scaled for that screen and
// centred in its work area (the part the taskbar leaves).
HWND newWindow(const WindowOptions& options, Window::Impl* impl) {
  const User32& u = user32();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registerWindowClass(instance)) return nullptr;
  RECT work{0, 0, options.width, options.height};
  u.SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HWND window = u.CreateWindowExW(0, windowClass, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW,
                                  work.left, work.top, options.width, options.height, nullptr,
                                  nullptr, instance, impl);
  if (!window) return nullptr;
  UINT dpi = u.GetDpiForWindow(window);
  ScreenRect place = centredIn({int(work.left), int(work.top), int(work.right), int(work.bottom)},
                               scaleForDpi(options.width, dpi), scaleForDpi(options.height, dpi));
  u.SetWindowPos(window, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

// ---- The control ----

// The outcome of one of the control's asynchronous calls. Shared with its
// callback, which may still arrive after the caller has given up.
struct Pending {
  bool done = false;
  HRESULT result = S_OK;

  void finish(HRESULT r) {
    result = r;
    done = true;
  }
};

// Runs the thread's messages until `pending` is done, then gives its result;
// E_ABORT when the thread is told to quit first (the quit is passed on).
HRESULT waitFor(const Pending& pending) {
  const User32& u = user32();
  MSG msg;
  while (!pending.done) {
    BOOL got = u.GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) u.PostQuitMessage(int(msg.wParam));
      return E_ABORT;
    }
    u.TranslateMessage(&msg);
    u.DispatchMessageW(&msg);
  }
  return pending.result;
}

struct Startup : Pending {
  HWND parent = nullptr;
  ComRef<ICoreWebView2Controller> controller;
  // Held until the environment is there to take it.
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> onController;
};

// Starts the control in `startup->parent` and runs the thread's messages until
// it is ready or has failed.
HRESULT startControl(const EnvironmentStart& start, const std::string& dataFolder,
                     const std::shared_ptr<Startup>& startup) {
  startup->onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [startup](HRESULT result, ICoreWebView2Controller* controller) {
        if (SUCCEEDED(result) && controller) {
          startup->controller = ComRef<ICoreWebView2Controller>::share(controller);
        }
        startup->finish(SUCCEEDED(result) && !controller ? E_POINTER : result);
        return S_OK;
      });
  auto onEnvironment = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [startup](HRESULT result, ICoreWebView2Environment* environment) {
        auto onController = std::move(startup->onController);
        if (SUCCEEDED(result) && !environment) result = E_POINTER;
        if (SUCCEEDED(result)) {
          result = environment->CreateCoreWebView2Controller(startup->parent, onController.get());
        }
        if (FAILED(result)) startup->finish(result);
        return S_OK;
      });
  HRESULT started = start(widen(dataFolder), onEnvironment.get());
  if (FAILED(started)) return started;
  return waitFor(*startup);
}

// Gives up a window that is not running: one whose control failed to start,
// or whose loop ended without its being closed. Detached first, so its
// destruction quits no message loop: an error's message box may be still to
// come.
void abandon(Window::Impl& impl) {
  const User32& u = user32();
  HWND running = impl.window;
  dispatchTarget.compare_exchange_strong(running, nullptr);
  u.SetWindowLongPtrW(impl.window, GWLP_USERDATA, 0);
  if (impl.controller) impl.controller->Close();
  u.DestroyWindow(impl.window);
  impl.window = nullptr;
}

// The page is the whole interface: no browser menus, no developer tools.
void applySettings(ICoreWebView2& view) {
  ComRef<ICoreWebView2Settings> settings;
  if (FAILED(view.get_Settings(settings.put())) || !settings) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
}

void executeScript(Window::Impl& impl, const std::string& script) {
  if (impl.view) impl.view->ExecuteScript(widen(script).c_str(), nullptr);
}

HRESULT onWebMessage(Window::Impl* impl, ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  if (!impl->bridge || FAILED(args->get_Source(source.put()))) return S_OK;
  CoString message;
  // A message that is not a string is not one of the bridge's.
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
  impl->bridge->receive(message.utf8(), source.utf8(), [impl](std::string settle) {
    dispatch([impl, settle = std::move(settle)] { executeScript(*impl, settle); });
  });
  return S_OK;
}

}  // namespace

void dispatch(std::function<void()> fn) {
  {
    std::lock_guard lock(dispatchLock);
    dispatched.push_back(std::move(fn));
  }
  wakeDispatchTarget();
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A window that never ran, its start having failed half-way, must not
// outlive the state its messages read.
Window::~Window() {
  if (impl_->window) abandon(*impl_);
}

Result<std::unique_ptr<Window>> Window::create(const WindowOptions& options) {
  const Ole32* ole = systemFunctions<Ole32>();
  if (!systemFunctions<User32>() || !ole) return fail(startError);
  // The control and the folder dialog live in this thread's single-threaded
  // apartment.
  if (FAILED(ole->CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail(startError);
  EnvironmentStart start = findWebView2();
  if (!start) return fail(startError);

  auto impl = std::make_unique<Impl>();
  impl->window = newWindow(options, impl.get());
  if (!impl->window) return fail(startError);
  auto startup = std::make_shared<Startup>();
  startup->parent = impl->window;
  HRESULT started = startControl(start, options.dataFolder, startup);
  impl->controller = std::move(startup->controller);
  if (FAILED(started) || FAILED(impl->controller->get_CoreWebView2(impl->view.put())) ||
      !impl->view) {
    abandon(*impl);
    return fail(startError);
  }
  applySettings(*impl->view);
  fitControl(*impl);
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

NativeWindow Window::handle() const { return impl_->window; }

void Window::setMinSize(int width, int height) {
  impl_->minWidth = width;
  impl_->minHeight = height;
}

void Window::setTitle(const std::string& title) {
  user32().SetWindowTextW(impl_->window, widen(title).c_str());
}

void Window::setDark(bool dark) {
  if (const Dwmapi* dwm = systemFunctions<Dwmapi>()) {
    BOOL value = dark ? TRUE : FALSE;
    dwm->DwmSetWindowAttribute(impl_->window, immersiveDarkMode, &value, sizeof value);
    // Windows 10 repaints the title bar only once its frame is recomputed.
    user32().SetWindowPos(
        impl_->window, nullptr, 0, 0, 0, 0,
        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

void Window::guardClose(std::function<bool()> mayClose) { impl_->mayClose = std::move(mayClose); }

Result<void> Window::serve(Bridge& bridge) {
  impl_->bridge = &bridge;
  Impl* impl = impl_.get();
  auto onMessage = makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
      [impl](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return onWebMessage(impl, args);
      });
  EventRegistrationToken token{};
  impl_->view->add_WebMessageReceived(onMessage.get(), &token);
  // The script is in place for the next document only once the control says
  // so; a page loaded before then would have no bindings.
  auto added = std::make_shared<Pending>();
  auto onAdded = makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [added](HRESULT result, LPCWSTR) {
        added->finish(result);
        return S_OK;
      });
  HRESULT result = impl_->view->AddScriptToExecuteOnDocumentCreated(
      widen(bridge.userScript()).c_str(), onAdded.get());
  if (SUCCEEDED(result)) result = waitFor(*added);
  if (FAILED(result)) return fail(startError);
  return {};
}

void Window::navigate(const std::string& url) { impl_->view->Navigate(widen(url).c_str()); }

void Window::runScript(const std::string& script) { executeScript(*impl_, script); }

// WM_DESTROY ends `run`; a window already gone is left alone.
void Window::close() {
  if (impl_->window) user32().DestroyWindow(impl_->window);
}

// Shown only now, so its first frame already has the title bar's theme and
// the page on its way. What other threads queued runs from here on, never
// while the control starts, so it finds the window whole.
void Window::run() {
  const User32& u = user32();
  u.ShowWindow(impl_->window, SW_SHOWDEFAULT);
  dispatchTarget = impl_->window;
  wakeDispatchTarget();
  MSG msg;
  while (u.GetMessageW(&msg, nullptr, 0, 0) > 0) {
    u.TranslateMessage(&msg);
    u.DispatchMessageW(&msg);
  }
}

bool systemDark() {
  win32::RegistryKey personalize(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      KEY_QUERY_VALUE);
  return personalize.dwordValue(L"AppsUseLightTheme", 1) == 0;
}

}  // namespace twk
