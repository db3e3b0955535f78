#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/flags.h"

namespace twk {
namespace {

using Outcome = FlagParse::Outcome;

struct FlagCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::int64_t port;
  bool browser;
  bool noBrowser;
  std::vector<std::string> positional;
  std::string error;
};

TEST(Flags, ParsesTheCommandLine) {
  const FlagCase cases[] = {
      {{}, Outcome::run, 8090, false, false, {}, ""},
      {{"-port", "9000"}, Outcome::run, 9000, false, false, {}, ""},
      {{"--port=9001"}, Outcome::run, 9001, false, false, {}, ""},
      {{"-port=0x10"}, Outcome::run, 16, false, false, {}, ""},
      {{"-port", "99999"}, Outcome::run, 99999, false, false, {}, ""},
      {{"-browser", "-no-browser", "docs"}, Outcome::run, 8090, true, true, {"docs"}, ""},
      // A boolean takes a value only after "=": "false" here is the folder.
      {{"-browser", "false"}, Outcome::run, 8090, true, false, {"false"}, ""},
      {{"-browser=false", "-no-browser=T"}, Outcome::run, 8090, false, true, {}, ""},
      // Parsing stops at the first argument that is not a flag.
      {{"C:\\docs", "-browser"}, Outcome::run, 8090, false, false, {"C:\\docs", "-browser"}, ""},
      {{"--", "-browser"}, Outcome::run, 8090, false, false, {"-browser"}, ""},
      {{"-", "x"}, Outcome::run, 8090, false, false, {"-", "x"}, ""},
      {{"-h"}, Outcome::help, 8090, false, false, {}, ""},
      {{"--help"}, Outcome::help, 8090, false, false, {}, ""},
      {{"-x"}, Outcome::error, 8090, false, false, {}, "flag provided but not defined: -x"},
      {{"-port"}, Outcome::error, 8090, false, false, {}, "flag needs an argument: -port"},
      {{"-port=abc"},
       Outcome::error,
       8090,
       false,
       false,
       {},
       "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=99999999999999999999"},
       Outcome::error,
       8090,
       false,
       false,
       {},
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-browser=yes"},
       Outcome::error,
       8090,
       false,
       false,
       {},
       "invalid boolean value \"yes\" for -browser: parse error"},
      {{"---port=1"}, Outcome::error, 8090, false, false, {}, "bad flag syntax: ---port=1"},
      {{"-=1"}, Outcome::error, 8090, false, false, {}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FlagParse p = parseFlags(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.error, c.error);
    if (c.outcome != Outcome::run) continue;
    EXPECT_EQ(p.flags.port, c.port);
    EXPECT_EQ(p.flags.browser, c.browser);
    EXPECT_EQ(p.flags.noBrowser, c.noBrowser);
    EXPECT_EQ(p.flags.positional, c.positional);
  }
}

TEST(Flags, UsageListsEveryFlagWithTypeUsageAndDefault) {
  EXPECT_EQ(
      flagUsage(),
      "Usage of tarnwick:\n"
      "  -browser\n"
      "    \tusar el navegador en lugar de la ventana de la aplicación\n"
      "  -no-browser\n"
      "    \tno abrir el navegador automáticamente (con -browser, o si la ventana no se abre)\n"
      "  -port int\n"
      "    \tpuerto HTTP (si está ocupado se usa uno libre) (default 8090)\n");
}

// Whether some line of `text` holds the flag, then spaces, then `usage` alone.
bool listsFlag(const std::string& text, const std::string& flag, const std::string& usage) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, flag.size() + 1, flag + ' ') != 0) continue;
    std::size_t usageAt = line.find_first_not_of(' ', at + flag.size());
    if (usageAt != std::string::npos && line.compare(usageAt, std::string::npos, usage) == 0) {
      return true;
    }
  }
  return false;
}

// On Windows the program has no console to print its usage to, so the readme
// of the Windows download is where users learn the flags: in the program's
// own words.
TEST(Flags, WindowsReadmeListsEveryFlagInTheProgramsWords) {
  std::ifstream in(TARNWICK_SOURCE_DIR "/resources/windows/LEEME.txt", std::ios::binary);
  ASSERT_TRUE(in) << "no resources/windows/LEEME.txt";
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  std::istringstream usage(flagUsage());
  std::string line, flag;
  bool found = false;
  while (std::getline(usage, line)) {
    if (line.starts_with("  -")) {
      flag = line.substr(2);
    } else if (line.starts_with("    \t")) {
      found = true;
      EXPECT_TRUE(listsFlag(readme, flag, line.substr(5))) << flag << ": " << line.substr(5);
    }
  }
  EXPECT_TRUE(found) << "no flags in the usage text";
}

}  // namespace
}  // namespace twk
