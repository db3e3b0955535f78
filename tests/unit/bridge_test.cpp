// The window's bridge without a window: what a call from the page runs, and
// the script that settles its promise.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal_bindings.h"
#include "shell/internal_bridge.h"
#include "workspace/root.h"

namespace twk {
namespace {

constexpr const char* kPage = "http://127.0.0.1:8090/#docs/a.md";

struct Recorded {
  std::vector<std::string> calls;
};

// A bridge with one binding of each shape the window uses.
Bridge testBridge(Recorded& seen) {
  Bridge bridge(kPage);
  bridge.bind("twkState", [&seen](std::string title, bool dirty) {
    seen.calls.push_back(title + (dirty ? " dirty" : " clean"));
  });
  bridge.bind("twkPickFolder", [&seen](std::string start) -> Result<std::string> {
    seen.calls.push_back("pick " + start);
    if (start == "bad") return fail("IFileDialog.Show: 0x80004005");
    return start + "/chosen";
  });
  return bridge;
}

TEST(Bridge, RunsTheCallAndSettlesItsPromise) {
  Recorded seen;
  Bridge bridge = testBridge(seen);
  EXPECT_EQ(bridge.call(R"({"id":1,"name":"twkState","args":["● a.md — Tarnwick",true]})"),
            "window.__twkBridge.settle(1,true,null);");
  EXPECT_EQ(bridge.call(R"({"id":2,"name":"twkPickFolder","args":["/home"]})"),
            R"(window.__twkBridge.settle(2,true,"/home/chosen");)");
  // An error rejects with its message as a plain string.
  EXPECT_EQ(bridge.call(R"({"id":3,"name":"twkPickFolder","args":["bad"]})"),
            R"(window.__twkBridge.settle(3,false,"IFileDialog.Show: 0x80004005");)");
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"● a.md — Tarnwick dirty", "pick /home", "pick bad"}));
}

TEST(Bridge, ArgumentsThatDoNotFitRejectWithoutRunning) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["t"])", "twkState: se esperaban 2 argumentos y llegaron 1"},
      {R"(["t",true,1])", "twkState: se esperaban 2 argumentos y llegaron 3"},
      {R"([])", "twkState: se esperaban 2 argumentos y llegaron 0"},
      {R"([1,true])", "twkState: el argumento 1 debe ser un texto"},
      {R"([null,true])", "twkState: el argumento 1 debe ser un texto"},
      {R"(["t","true"])", "twkState: el argumento 2 debe ser un booleano"},
      {R"(["t",0])", "twkState: el argumento 2 debe ser un booleano"},
      {R"({"0":"t","1":true})", "twkState: faltan los argumentos"},
  };
  for (const auto& [args, message] : cases) {
    Recorded seen;
    Bridge bridge = testBridge(seen);
    std::string settle =
        bridge.call(std::string(R"({"id":7,"name":"twkState","args":)") + args + "}");
    EXPECT_EQ(settle, std::string("window.__twkBridge.settle(7,false,\"") + message + "\");")
        << args;
    EXPECT_TRUE(seen.calls.empty()) << args;
  }
}

TEST(Bridge, UnknownNamesRejectAndMessagesThatAreNoCallsAreDropped) {
  Recorded seen;
  Bridge bridge = testBridge(seen);
  EXPECT_EQ(bridge.call(R"({"id":4,"name":"twkNope","args":[]})"),
            R"(window.__twkBridge.settle(4,false,"funci\u00f3n desconocida: twkNope");)");
  for (const char* message : {"", "not json", "[1]", R"({"name":"twkState","args":["t",true]})",
                              R"({"id":"5","name":"twkState","args":["t",true]})",
                              R"({"id":1.5,"name":"twkState","args":["t",true]})"}) {
    EXPECT_EQ(bridge.call(message), "") << message;
  }
  EXPECT_TRUE(seen.calls.empty());
}

TEST(Bridge, SettlementsAreSafeScriptLiterals) {
  // A folder name may hold anything a file name can: quotes, a closing script
  // tag, line separators and bytes that are not UTF-8.
  Bridge bridge(kPage);
  bridge.bind("twkPickFolder", [](std::string) { return std::string("a\"b</script>\u2028ñ\xff"); });
  EXPECT_EQ(bridge.call(R"({"id":9,"name":"twkPickFolder","args":[""]})"),
            R"(window.__twkBridge.settle(9,true,"a\"b</script>\u2028\u00f1\ufffd");)");
}

TEST(Bridge, CallsRunOneAtATimeInOrderOfArrival) {
  Bridge bridge(kPage);
  std::vector<std::string> events;
  std::vector<std::string> settled;
  auto deliver = [&](std::string s) { settled.push_back(std::move(s)); };
  bridge.bind("twkState", [&](std::string title, bool) {
    events.push_back("start " + title);
    // A modal dialog runs the event loop, which can bring the next message
    // in before this call has returned.
    if (title == "first") {
      bridge.receive(R"({"id":2,"name":"twkState","args":["second",false]})", kPage, deliver);
    }
    events.push_back("end " + title);
  });
  bridge.receive(R"({"id":1,"name":"twkState","args":["first",false]})", kPage, deliver);
  EXPECT_EQ(events,
            (std::vector<std::string>{"start first", "end first", "start second", "end second"}));
  EXPECT_EQ(settled, (std::vector<std::string>{"window.__twkBridge.settle(1,true,null);",
                                               "window.__twkBridge.settle(2,true,null);"}));
}

// The program asks the page; each answer reaches its own question once,
// and only from the page.
TEST(Bridge, AnswersReachTheirQuestionOnce) {
  Bridge bridge(kPage);
  std::vector<std::string> got;
  auto note = [&got](BindingResult r) { got.push_back(r ? r->dump() : "error " + r.error()); };
  EXPECT_EQ(bridge.ask("twkSaveBeforeClose", note),
            R"(window.__twkBridge.ask(1,"twkSaveBeforeClose");)");
  EXPECT_EQ(bridge.ask("twkSaveBeforeClose", note),
            R"(window.__twkBridge.ask(2,"twkSaveBeforeClose");)");
  std::vector<std::string> settled;
  auto deliver = [&](std::string s) { settled.push_back(std::move(s)); };
  const std::pair<const char*, const char*> messages[] = {
      {R"({"answer":2,"ok":false,"value":"no se pudo"})", kPage},
      {R"({"answer":1,"ok":true,"value":true})", "http://127.0.0.1:8091/"},  // not the page
      {R"({"answer":1,"ok":true,"value":true})", kPage},
      {R"({"answer":1,"ok":true,"value":false})", kPage},  // answered already
      {R"({"answer":7,"ok":true,"value":true})", kPage},   // never asked
      {R"({"answer":"1","ok":true})", kPage},
  };
  for (const auto& [message, sender] : messages) bridge.receive(message, sender, deliver);
  EXPECT_EQ(got, (std::vector<std::string>{"error no se pudo", "true"}));
  EXPECT_TRUE(settled.empty());
}

TEST(Bridge, UserScriptDefinesTheBoundNamesInOrder) {
  Recorded seen;
  std::string script = testBridge(seen).userScript();
  EXPECT_EQ(script.find(bridgeScript()), 0u);
  EXPECT_NE(script.find(R"(window.__twkBridge.define(["twkState","twkPickFolder"]);)"),
            std::string::npos);
}

// A page the view was led to, even one on the same machine, reaches no
// binding; the page itself does, whatever document of it is shown.
TEST(Bridge, OnlyThePagesOwnOriginIsServed) {
  Recorded seen;
  Bridge bridge = testBridge(seen);
  std::vector<std::string> settled;
  auto deliver = [&](std::string s) { settled.push_back(std::move(s)); };
  const std::pair<const char*, bool> senders[] = {
      {"http://127.0.0.1:8090/", true},
      {"http://127.0.0.1:8090/?x#docs/b.md", true},
      {"http://127.0.0.1:8091/", false},
      {"http://localhost:8090/", false},
      {"https://127.0.0.1:8090/", false},
      {"https://example.com/http://127.0.0.1:8090/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [sender, served] : senders) {
    settled.clear();
    bridge.receive(R"({"id":1,"name":"twkState","args":["t",false]})", sender, deliver);
    EXPECT_EQ(settled.size(), served ? 1u : 0u) << sender;
  }
  EXPECT_EQ(seen.calls.size(), 2u);
  // A bridge whose page has no origin serves nobody.
  settled.clear();
  Bridge blank("about:blank");
  blank.receive(R"({"id":1,"name":"twkState","args":["t",false]})", "about:blank", deliver);
  EXPECT_EQ(settled.size(), 0u);
}

TEST(Bridge, OriginOfAnAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8090/#docs/a.md", "http://127.0.0.1:8090"},
      {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
      {"http://127.0.0.1:8090?x=1", "http://127.0.0.1:8090"},
      {"http://127.0.0.1:80901/", "http://127.0.0.1:80901"},
      {"https://example.com/http://127.0.0.1:8090/", "https://example.com"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(urlOrigin(url), origin) << url;
}

TEST(Bindings, OnlyWebAndMailAddressesOpenExternally) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b#c", true}, {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},       {"mailto:ana@example.com", true},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false},
      {"/home/ana/doc.md", false},         {"ftp://example.com", false},
      {"smb://server/share", false},       {"httpx://example.com", false},
      {" https://example.com", false},     {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(isExternalAddress(url), allowed) << url;
}

#ifndef _WIN32
// The window's page opens the folder's other files with their program, by
// their path in the folder: a stand-in opener notes what it was given.
TEST(Bindings, FilesOfTheFolderOpenWithTheirProgram) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tarnwick-open-" + std::to_string(::getpid()));
  fs::create_directories(dir / "root" / "docs");
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "root" / "docs" / "manual.pdf") << "%PDF";
  std::ofstream(dir / "root" / "lanzador.desktop") << "[Desktop Entry]\nExec=sh\n";
  const fs::path opened = dir / "opened";
  std::ofstream(dir / "bin" / "xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << opened << ".tmp && /bin/mv " << opened << ".tmp "
      << opened << "\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir / "bin").c_str(), 1);
  replaceRoot((dir / "root").string());

  const std::pair<const char*, const char*> refused[] = {
      {"../fuera.pdf", "ruta fuera de la carpeta abierta"},
      {"docs", "no existe el archivo docs"},
      {"docs/falta.pdf", "no existe el archivo docs/falta.pdf"},
      {"lanzador.desktop", "por seguridad no se abren programas desde un enlace: lanzador.desktop"},
  };
  for (const auto& [path, error] : refused) {
    auto r = openFolderFile(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error);
  }
  auto r = openFolderFile("docs/manual.pdf");
  EXPECT_TRUE(r) << r.error();
  for (int i = 0; i < 500 && !fs::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::stringstream seen;
  seen << std::ifstream(opened).rdbuf();
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove_all(dir);
  // The refused paths never reached the opener.
  EXPECT_EQ(seen.str(), (dir / "root" / "docs" / "manual.pdf").string() + "\n");
}
#endif

}  // namespace
}  // namespace twk
