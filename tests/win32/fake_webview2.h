// What the Windows tests ask of the stand-in WebView2 loader and runtime
// (fake_webview2.cpp), which is built as WebView2Loader.dll beside them.
#pragma once

// How the next start of the control goes.
enum class FakeStart {
  ok,
  noRuntime,         // the loader finds no runtime
  environmentFails,  // the runtime fails to start
  controllerFails,   // the runtime cannot make the control
};

extern "C" {
// Forgets what was recorded and sets how the next start goes.
void fakeWebView2Reset(FakeStart mode);
// One line for each thing the host asked: "DataFolder <path>",
// "put_AreDevToolsEnabled 0", "AddScript <script>", "Navigate <url>",
// "ExecuteScript <script>", "Close".
const char* fakeWebView2Record();
// Delivers a message from the page, as a document at `source` sent it.
void fakeWebView2Post(const wchar_t* source, const wchar_t* message);
}
