// The Windows window host against a stand-in WebView2 runtime: how it
// starts or fails to, what it asks of the control, the bridge between the
// page and the bindings, and the close guard. The window is real, so these
// need a display (under Wine, an X server such as Xvfb).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal_host.h"
#include "shell/shell.h"
#include "win32/fake_webview2.h"

namespace twk {
namespace {

constexpr const char* startURL = "http://127.0.0.1:8090/#a.md";
constexpr const wchar_t* page = L"http://127.0.0.1:8090/";

std::string utf8(const std::wstring& text) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The shown top-level window of the calling (UI) thread.
HWND appWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) {
        if (!IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string windowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return utf8(text);
}

// The scripts the host ran in the page, in order.
std::vector<std::string> scriptsRun(const std::string& record) {
  std::vector<std::string> found;
  const std::string mark = "ExecuteScript ";
  for (auto at = record.find(mark); at != std::string::npos; at = record.find(mark, at)) {
    at += mark.size();
    found.push_back(record.substr(at, record.find('\n', at) - at));
  }
  return found;
}

TEST(WindowHost, WithoutARuntimeTheStartFailsWithTheInstallHint) {
  for (FakeStart mode : {FakeStart::noRuntime, FakeStart::environmentFails,
                         FakeStart::controllerFails, FakeStart::scriptFails}) {
    SCOPED_TRACE(int(mode));
    fakeWebView2Reset(mode);
    auto app = runApp(startURL);
    ASSERT_FALSE(app);
    EXPECT_EQ(std::string(fakeWebView2Record()).find("Navigate"), std::string::npos);
    EXPECT_EQ(app.error(),
              "no se pudo iniciar Microsoft Edge WebView2.\n\n"
              "Instálalo desde https://developer.microsoft.com/microsoft-edge/webview2/ "
              "o ejecuta tarnwick con -browser.");
  }
}

TEST(WindowHost, RunsCallsOfThePageAndOnlyOfThePage) {
  fakeWebView2Reset(FakeStart::ok);
  dirtyFlag = false;
  std::string titleAfterState;
  dispatch([&] {
    fakeWebView2Post(L"https://elsewhere.example/",
                     LR"({"id":9,"name":"twkState","args":["ajeno",false]})");
    fakeWebView2Post(page, LR"({"id":1,"name":"twkState","args":["● a.md — Tarnwick",true]})");
    titleAfterState = windowText(appWindow());
    fakeWebView2Post(page, LR"({"id":2,"name":"twkDark","args":[]})");
    fakeWebView2Post(page, LR"({"id":3,"name":"twkState","args":["a.md — Tarnwick",false]})");
    // Saved: closing asks nothing.
    PostMessageW(appWindow(), WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(runApp(startURL));

  const std::string record = fakeWebView2Record();
  EXPECT_NE(record.find("tarnwick\n"), std::string::npos) << "data folder:\n" << record;
  EXPECT_NE(record.find("put_AreDevToolsEnabled 0\n"), std::string::npos);
  EXPECT_NE(record.find("put_AreDefaultContextMenusEnabled 0\n"), std::string::npos);
  EXPECT_NE(
      record.find(
          R"(window.__twkBridge.define(["twkState","twkPickFolder","twkOpenExternal","twkDark","twkOpenFile"]);)"),
      std::string::npos);

  EXPECT_EQ(titleAfterState, "● a.md — Tarnwick");
  EXPECT_EQ(
      scriptsRun(record),
      (std::vector<std::string>{
          "window.__twkBridge.settle(1,true,null);",
          R"(window.__twkBridge.settle(2,false,"twkDark: se esperaban 1 argumentos y llegaron 0");)",
          "window.__twkBridge.settle(3,true,null);"}));
  EXPECT_FALSE(dirtyFlag);
  EXPECT_TRUE(record.ends_with("Close\n"));
}

// The control is ready for the page only once each of its callbacks has
// come, however late: the loader's copy is the one beside this test.
TEST(WindowHost, NavigatesOnlyOnceTheBindingsAreInPlaceHoweverSlowTheControl) {
  for (unsigned delay : {0u, 400u}) {
    SCOPED_TRACE(delay);
    fakeWebView2Reset(FakeStart::ok, delay);
    dispatch([] { PostMessageW(appWindow(), WM_CLOSE, 0, 0); });
    ASSERT_TRUE(runApp(startURL));
    const std::string record = fakeWebView2Record();
    EXPECT_TRUE(record.starts_with("Loader\n")) << record;
    auto added = record.find("AddScript done\n");
    auto navigated = record.find(std::string("Navigate ") + startURL + "\n");
    ASSERT_NE(added, std::string::npos) << record;
    ASSERT_NE(navigated, std::string::npos) << record;
    EXPECT_LT(added, navigated) << "the bindings must exist before the page's scripts run";
  }
}

// Answers the message boxes captioned "Tarnwick" as they come, in order,
// and calls `answered` with each one's position once it is gone; gives each
// one's text, with the labels of its Yes, No and Cancel buttons where it has
// them. Stops early once `done`.
std::vector<std::string> answerBoxes(const std::vector<int>& answers,
                                     const std::function<void(std::size_t)>& answered,
                                     const std::atomic<bool>& done) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    HWND box = nullptr;
    while (!done && !(box = FindWindowW(L"#32770", L"Tarnwick"))) Sleep(10);
    if (!box) break;
    wchar_t text[256] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    std::string seen = utf8(text);
    for (int button : {IDYES, IDNO, IDCANCEL}) {
      wchar_t label[64] = {};
      if (GetDlgItemTextW(box, button, label, 64)) seen += " [" + utf8(label) + "]";
    }
    texts.push_back(seen);
    PostMessageW(box, WM_COMMAND, answers[i], 0);
    while (IsWindow(box)) Sleep(10);
    answered(i);
  }
  return texts;
}

// The page's answer to the window's i-th question (twkSaveBeforeClose).
void pageAnswers(int question, const wchar_t* okAndValue) {
  std::wstring message = L"{\"answer\":" + std::to_wstring(question) + L"," + okAndValue + L"}";
  fakeWebView2Post(page, message.c_str());
}

// Cancelar keeps the window; Guardar asks the page to save and closes only
// once the page says it saved; a page that cannot answer is said to the
// user; No guardar lets the page drop its draft, then closes.
TEST(WindowHost, ClosingWithUnsavedChangesAsksGuardarNoGuardarOrCancelar) {
  for (bool saveAtLast : {true, false}) {
    SCOPED_TRACE(saveAtLast);
    fakeWebView2Reset(FakeStart::ok);
    dirtyFlag = false;
    std::atomic<bool> done = false;
    std::atomic<int> closeRequests = 0;
    auto requestClose = [&] {
      ++closeRequests;
      PostMessageW(appWindow(), WM_CLOSE, 0, 0);
    };
    // After each answer the window must still be there to take the next
    // step: had it closed, the step would never run and the loop would have
    // ended.
    const std::vector<std::function<void()>> after = {
        // Cancelar: ask again.
        requestClose,
        // Guardar, and the save fails: ask again.
        [&] {
          pageAnswers(1, L"\"ok\":true,\"value\":false");
          requestClose();
        },
        // Guardar, and the page cannot answer: an error box comes.
        [&] { pageAnswers(2, L"\"ok\":false,\"value\":\"TypeError\""); },
        // The error box's OK: ask again.
        requestClose,
        // Guardar, and the page saves; or No guardar, and the page has
        // dropped its draft.
        [&] { pageAnswers(3, L"\"ok\":true,\"value\":true"); },
    };
    std::vector<std::string> boxes;
    std::thread user([&] {
      boxes = answerBoxes(
          {IDCANCEL, IDYES, IDYES, IDOK, saveAtLast ? IDYES : IDNO},
          [&](std::size_t i) { dispatch(after[i]); }, done);
    });
    dispatch([&] {
      fakeWebView2Post(page, LR"({"id":1,"name":"twkState","args":["● a.md — Tarnwick",true]})");
      requestClose();
    });
    auto app = runApp(startURL);
    done = true;
    user.join();
    ASSERT_TRUE(app);
    EXPECT_EQ(closeRequests, 4) << "the window closed before its last question";
    const std::string question =
        "Hay cambios sin guardar. ¿Guardarlos antes de cerrar? [&Guardar] [&No guardar] "
        "[&Cancelar]";
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         question, question, question,
                         "No se pudo guardar: la página no respondió. La ventana sigue abierta.",
                         question}));
    const std::string asked = R"(window.__twkBridge.ask()";
    std::vector<std::string> asks;
    for (const std::string& script : scriptsRun(fakeWebView2Record())) {
      if (script.starts_with(asked)) asks.push_back(script);
    }
    std::vector<std::string> want = {R"(window.__twkBridge.ask(1,"twkSaveBeforeClose");)",
                                     R"(window.__twkBridge.ask(2,"twkSaveBeforeClose");)"};
    want.push_back(saveAtLast ? R"(window.__twkBridge.ask(3,"twkSaveBeforeClose");)"
                              : R"(window.__twkBridge.ask(3,"twkDiscardBeforeClose");)");
    EXPECT_EQ(asks, want);
  }
}

}  // namespace
}  // namespace twk
