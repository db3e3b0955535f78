// The settings store over loopback, in the program's private home.
#include <pwd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api_client.h"
#include "harness.h"
#include "parallel.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  Settings() : file(s.program.home() / "config/tarnwick/settings.json") {}
  std::string stored() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void store(const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  TempDir root;
  Served s{root.path()};
  fs::path file;
};

TEST_F(Settings, FirstPostCreatesTheFileLaterOnesMerge) {
  EXPECT_EQ(request(s.port, "GET", "/api/settings").body, "{}\n");
  EXPECT_FALSE(fs::exists(file.parent_path()));

  auto first = post(s.port, "/api/settings", {{"theme", "dark"}});
  EXPECT_EQ(first.text, "{\"theme\":\"dark\"}\n");
  EXPECT_EQ(stored(), "{\n  \"theme\": \"dark\"\n}");

  post(s.port, "/api/settings", {{"root", "/home/ana/<notas>"}, {"asideWidth", "240"}});
  auto merged = post(s.port, "/api/settings", {{"mode", "edit"}, {"asideWidth", ""}});
  EXPECT_EQ(merged.text,
            R"({"asideWidth":"","mode":"edit","root":"/home/ana/\u003cnotas\u003e","theme":"dark"})"
            "\n");
  EXPECT_EQ(stored(),
            "{\n  \"asideWidth\": \"\",\n  \"mode\": \"edit\",\n"
            "  \"root\": \"/home/ana/\\u003cnotas\\u003e\",\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(request(s.port, "GET", "/api/settings").body, merged.text);
  EXPECT_EQ(post(s.port, "/api/settings", nlohmann::json::object()).text, merged.text);
}

TEST_F(Settings, BodiesThatAreNotTextMapsChangeNothing) {
  store("{\"theme\": \"light\"}");
  for (auto body :
       {R"({"n": 1})", R"({"b": true})", R"({"a": []})", R"({"o": {}})", "[]", "not json", ""}) {
    auto r = call(s.port, "POST", "/api/settings", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_FALSE(errorOf(r).empty()) << body;
  }
  EXPECT_EQ(errorOf(call(s.port, "POST", "/api/settings", "")), "EOF");
  // Refused where it nests too deeply, before the megabyte after it is read.
  auto nested = call(s.port, "POST", "/api/settings", std::string(1 << 20, '['));
  EXPECT_EQ(nested.status, 400);
  EXPECT_EQ(errorOf(nested), "JSON demasiado anidado");
  EXPECT_EQ(stored(), "{\"theme\": \"light\"}");
}

TEST_F(Settings, UnknownKeysSurviveAndABrokenFileCountsAsEmpty) {
  store(R"({"zeta": "hand-written", "theme": "dark", "count": 3})");
  EXPECT_EQ(request(s.port, "GET", "/api/settings").body,
            "{\"theme\":\"dark\",\"zeta\":\"hand-written\"}\n");
  post(s.port, "/api/settings", {{"mode", "view"}});
  EXPECT_EQ(stored(),
            "{\n  \"mode\": \"view\",\n  \"theme\": \"dark\",\n  \"zeta\": \"hand-written\"\n}");

  store("{broken");
  EXPECT_EQ(request(s.port, "GET", "/api/settings").body, "{}\n");
  post(s.port, "/api/settings", {{"mode", "split"}});
  EXPECT_EQ(stored(), "{\n  \"mode\": \"split\"\n}");
}

// Posts from many clients at once, with reads of the reply and of the file
// in between: no merge loses another's key, and neither the replies nor the
// file are ever seen half-written.
TEST(ConcurrentSettings, PostsFromManyClientsKeepEveryKey) {
  TempDir root;
  Served s(root.path());
  const fs::path file = s.program.home() / "config/tarnwick/settings.json";
  constexpr int writers = 8, posts = 10;
  std::atomic<int> bad{0};
  inParallel(writers + 2, [&](int i) {
    if (i >= writers) {
      // Readers: what they see only grows.
      std::size_t seen = 0, stored = 0;
      for (int n = 0; n < 2 * posts; ++n) {
        auto got = call(s.port, "GET", "/api/settings");
        if (!got.body.is_object() || got.body.size() < seen) ++bad;
        seen = got.body.size();
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        auto onDisk = nlohmann::json::parse(in, nullptr, false);
        if (!onDisk.is_object() || onDisk.size() < stored) ++bad;
        stored = onDisk.size();
      }
      return;
    }
    // Writers: each reply holds every key this client posted before.
    for (int n = 0; n < posts; ++n) {
      const std::string own = "w" + std::to_string(i) + "-" + std::to_string(n);
      auto r = post(s.port, "/api/settings", {{own, "v"}, {"shared", own}});
      for (int k = 0; k <= n; ++k) {
        if (!r.body.contains("w" + std::to_string(i) + "-" + std::to_string(k))) ++bad;
      }
    }
  });
  EXPECT_EQ(bad, 0);

  std::ifstream in(file, std::ios::binary);
  auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  ASSERT_EQ(stored.size(), std::size_t{writers * posts + 1});
  for (int i = 0; i < writers; ++i) {
    for (int n = 0; n < posts; ++n) {
      EXPECT_EQ(stored.value("w" + std::to_string(i) + "-" + std::to_string(n), ""), "v");
    }
  }
  EXPECT_EQ(stored["shared"].get<std::string>().rfind("w", 0), 0u);
  EXPECT_EQ(call(s.port, "GET", "/api/settings").body, stored);
}

// Without HOME the settings never go to the temporary folder, which every
// user shares: there another user may have planted a link for the next save
// to write through. The program runs as another user, with HOME and the XDG
// folders unset and a link planted where a shared settings file would be.
class SettingsWithoutHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!unprivilegedAccount()) GTEST_SKIP() << "needs root, to run the program as another user";
    victim = tmp.write("victima.json", "intacto");
    fs::permissions(victim, fs::perms::all);
    fs::create_directories(tmp.path() / "tarnwick");
    fs::create_symlink(victim, tmp.path() / "tarnwick/settings.json");
    fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  }
  Served serve(const Account& account) {
    handOver(root.path(), account);
    return Served(root.path(), {},
                  {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                   "TMPDIR=" + tmp.path().string()},
                  account);
  }
  TempDir root, tmp;
  fs::path victim;
};

TEST_F(SettingsWithoutHome, AUserWithoutHomeStoresNoSettings) {
  const Account stranger{12345, 12345};
  if (getpwuid(stranger.uid)) GTEST_SKIP() << "uid 12345 has an entry in the password database";
  Served s = serve(stranger);
  auto saved = post(s.port, "/api/settings", {{"theme", "dark"}});
  EXPECT_EQ(saved.status, 503) << saved.text;
  EXPECT_EQ(errorOf(saved),
            "no se pueden guardar las preferencias: no se sabe cuál es tu carpeta personal "
            "(falta la variable HOME y tu usuario no figura en el sistema)");
  EXPECT_EQ(request(s.port, "GET", "/api/settings").body, "{}\n");
  EXPECT_EQ(contentOf(victim), "intacto");
}

TEST_F(SettingsWithoutHome, TheHomeComesFromThePasswordDatabase) {
  const Account account = *unprivilegedAccount();
  const passwd* entry = getpwuid(account.uid);
  if (!entry) GTEST_SKIP() << "the unprivileged account has no entry in the password database";
  const std::string home = entry->pw_dir;
  Served s = serve(account);
  auto saved = post(s.port, "/api/settings", {{"theme", "dark"}});
  // Saved in the account's own home, or refused there (nobody's is often a
  // folder that does not exist): never anywhere else.
  if (saved.status == 200) {
    EXPECT_EQ(contentOf(home + "/.config/tarnwick/settings.json"), "{\n  \"theme\": \"dark\"\n}");
  } else {
    EXPECT_NE(errorOf(saved).find(home + "/.config/tarnwick"), std::string::npos) << saved.text;
  }
  EXPECT_EQ(contentOf(victim), "intacto");
}

}  // namespace
}  // namespace twk::test
