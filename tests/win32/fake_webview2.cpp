// A stand-in for WebView2Loader.dll and the runtime behind it, built beside
// the Windows tests so the window host can run where no WebView2 runtime is
// installed (Wine). It has both ways in, the loader's and the runtime DLL's
// own, so a copy of it can also stand in for an installed runtime. It
// answers through the same interface declarations as the host, records what
// the host asks of it, and lets a test play the page: deliver web messages
// and read back the scripts the host runs.
#include <windows.h>

#include <string>

#include "shell/win32/internal_webview2.h"
#include "win32/fake_webview2.h"

using namespace twk::webview2;

namespace {

std::string record;
FakeStart startMode = FakeStart::ok;
UINT callbackDelay = 0;
ICoreWebView2WebMessageReceivedEventHandler* onMessage = nullptr;

std::string utf8(LPCWSTR text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Inside the real program, which no test links to, the record is read from
// the file that FAKE_WEBVIEW2_RECORD names, written line by line.
void noteInFile(const std::string& line) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"FAKE_WEBVIEW2_RECORD", path, MAX_PATH)) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(file);
}

void note(const std::string& line) {
  record += line + "\n";
  noteInFile(line + "\n");
}

LPWSTR taskString(const std::wstring& text) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(p, text.size());
  p[text.size()] = L'\0';
  return p;
}

// Runs `fn` from the thread's message loop, as the runtime delivers its
// callbacks, after the delay the test asked for. The start runs one step at
// a time, so one is enough.
void (*pending)() = nullptr;

void later(void (*fn)()) {
  pending = fn;
  SetTimer(nullptr, 0, callbackDelay, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    pending();
  });
}

// Objects that live as long as the process: counting references is moot.
template <class I>
struct Static : I {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

#define UNUSED_GET(name, T) \
  HRESULT STDMETHODCALLTYPE name(T*) override { return E_NOTIMPL; }
#define UNUSED_PUT(name, T) \
  HRESULT STDMETHODCALLTYPE name(T) override { return E_NOTIMPL; }
#define RECORDED_PUT(name)                                  \
  HRESULT STDMETHODCALLTYPE name(BOOL value) override {     \
    note(std::string(#name) + " " + std::to_string(value)); \
    return S_OK;                                            \
  }
#define UNUSED_EVENT(name, Handler)                                                  \
  HRESULT STDMETHODCALLTYPE add_##name(Handler*, EventRegistrationToken*) override { \
    return E_NOTIMPL;                                                                \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override { return E_NOTIMPL; }

struct Settings : Static<ICoreWebView2Settings> {
  UNUSED_GET(get_IsScriptEnabled, BOOL)
  RECORDED_PUT(put_IsScriptEnabled)
  UNUSED_GET(get_IsWebMessageEnabled, BOOL)
  RECORDED_PUT(put_IsWebMessageEnabled)
  UNUSED_GET(get_AreDefaultScriptDialogsEnabled, BOOL)
  RECORDED_PUT(put_AreDefaultScriptDialogsEnabled)
  UNUSED_GET(get_IsStatusBarEnabled, BOOL)
  RECORDED_PUT(put_IsStatusBarEnabled)
  UNUSED_GET(get_AreDevToolsEnabled, BOOL)
  RECORDED_PUT(put_AreDevToolsEnabled)
  UNUSED_GET(get_AreDefaultContextMenusEnabled, BOOL)
  RECORDED_PUT(put_AreDefaultContextMenusEnabled)
};

struct MessageArgs : Static<ICoreWebView2WebMessageReceivedEventArgs> {
  std::wstring source, message;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = taskString(source);
    return S_OK;
  }
  UNUSED_GET(get_WebMessageAsJson, LPWSTR)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = taskString(message);
    return S_OK;
  }
};

ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* scriptAdded = nullptr;

struct View : Static<ICoreWebView2> {
  Settings settings;
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  UNUSED_GET(get_Source, LPWSTR)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note("Navigate " + utf8(uri));
    return S_OK;
  }
  UNUSED_PUT(NavigateToString, LPCWSTR)
  UNUSED_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  UNUSED_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  UNUSED_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  UNUSED_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  UNUSED_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  UNUSED_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  UNUSED_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  UNUSED_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  UNUSED_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  UNUSED_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    note("AddScript " + utf8(script));
    done->AddRef();
    scriptAdded = done;
    later([] {
      bool fails = startMode == FakeStart::scriptFails;
      note(fails ? "AddScript failed" : "AddScript done");
      scriptAdded->Invoke(fails ? E_FAIL : S_OK, fails ? nullptr : L"script-1");
      scriptAdded->Release();
    });
    return S_OK;
  }
  UNUSED_PUT(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    note("ExecuteScript " + utf8(script));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  UNUSED_PUT(PostWebMessageAsJson, LPCWSTR)
  UNUSED_PUT(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    h->AddRef();
    onMessage = h;
    return S_OK;
  }
};

struct Controller : Static<ICoreWebView2Controller> {
  View view;
  UNUSED_GET(get_IsVisible, BOOL)
  UNUSED_PUT(put_IsVisible, BOOL)
  UNUSED_GET(get_Bounds, RECT)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  UNUSED_GET(get_ZoomFactor, double)
  UNUSED_PUT(put_ZoomFactor, double)
  UNUSED_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  UNUSED_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  UNUSED_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  UNUSED_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  UNUSED_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  UNUSED_GET(get_ParentWindow, HWND)
  UNUSED_PUT(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    note("Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }
};

Controller controller;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerDone = nullptr;

struct Environment : Static<ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (startMode == FakeStart::controllerFails) return E_FAIL;
    done->AddRef();
    controllerDone = done;
    later([] {
      controllerDone->Invoke(S_OK, &controller);
      controllerDone->Release();
    });
    return S_OK;
  }
};

Environment environment;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentDone = nullptr;

HRESULT startEnvironment(PCWSTR userDataFolder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note("DataFolder " + utf8(userDataFolder));
  if (startMode == FakeStart::noRuntime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  done->AddRef();
  environmentDone = done;
  later([] {
    bool fails = startMode == FakeStart::environmentFails;
    environmentDone->Invoke(fails ? E_FAIL : S_OK, fails ? nullptr : &environment);
    environmentDone->Release();
  });
  return S_OK;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note("Loader");
  return startEnvironment(userDataFolder, done);
}

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool always, int runtimeKind, PCWSTR userDataFolder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note("Runtime " + std::to_string(always) + " " + std::to_string(runtimeKind));
  return startEnvironment(userDataFolder, done);
}

__declspec(dllexport) void fakeWebView2Reset(FakeStart mode, unsigned delayMs) {
  record.clear();
  startMode = mode;
  callbackDelay = delayMs;
  if (onMessage) onMessage->Release();
  onMessage = nullptr;
}

__declspec(dllexport) const char* fakeWebView2Record() { return record.c_str(); }

__declspec(dllexport) void fakeWebView2Post(const wchar_t* source, const wchar_t* message) {
  MessageArgs args;
  args.source = source;
  args.message = message;
  if (onMessage) onMessage->Invoke(&controller.view, &args);
}

}  // extern "C"
