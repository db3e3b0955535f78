// Where the WebView2 control comes from. Microsoft's loader DLL is not part
// of Windows, so the program does not depend on it: the runtime that Windows
// 11 and current Windows 10 carry is found in the registry and entered
// through its own DLL.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/win32/internal_webview2.h"

namespace twk {

// Starts creating the control's environment with its profile in
// `dataFolder`. `done` is called later, from the thread's messages, with the
// environment or the failure; a start that fails at once says so and never
// calls it.
using EnvironmentStart = std::function<HRESULT(
    const std::wstring& dataFolder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The way in, trying in this order:
//  1. WebView2Loader.dll beside the program, when there is one: Microsoft's
//     loader also honours the policies this program does not read;
//  2. the fixed-version runtime folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
//     when that is set (and then nothing else);
//  3. the installed Stable runtime, registered per machine, then per user.
// Empty when there is none, or only one older than the control's interfaces
// here need. A runtime DLL, once loaded, stays loaded.
EnvironmentStart findWebView2();

// Whether a runtime of this version ("120.0.2210.91") is new enough.
bool supportedWebView2Version(std::wstring_view version);

// The file version in `path`'s version resource ("120.0.2210.91"); "" when
// it has none.
std::wstring fileVersion(const std::wstring& path);

}  // namespace twk
