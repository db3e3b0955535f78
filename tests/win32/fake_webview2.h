// What the Windows tests ask of the stand-in WebView2 loader and runtime
// (fake_webview2.cpp), which is built as WebView2Loader.dll beside them and
// copied into fake runtime folders as EmbeddedBrowserWebView.dll.
#pragma once

// How the next start of the control goes.
enum class FakeStart {
  ok,
  noRuntime,         // the loader finds no runtime
  environmentFails,  // the runtime fails to start
  controllerFails,   // the runtime cannot make the control
  scriptFails,       // the control cannot add the bindings' script
};

extern "C" {
// Forgets what was recorded and sets how the next start goes, and how long
// each of the control's callbacks takes to come.
void fakeWebView2Reset(FakeStart mode, unsigned delayMs = 0);
// One line for each thing the host asked: "Loader" or "Runtime 1 <kind>" for
// the way in, "DataFolder <path>", "put_AreDevToolsEnabled 0",
// "AddScript <script>", "AddScript done" (or "failed") when the control has
// added it, "Navigate <url>", "ExecuteScript <script>", "Close".
const char* fakeWebView2Record();
// Delivers a message from the page, as a document at `source` sent it.
void fakeWebView2Post(const wchar_t* source, const wchar_t* message);
}
