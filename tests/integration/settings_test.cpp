// The settings store over loopback, in the program's private home.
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

}  // namespace
}  // namespace twk::test
