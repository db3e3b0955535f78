// The Windows command line of a child process: what CommandLineToArgvW and
// the C runtime read back must be exactly the arguments given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/library.h"
#endif

namespace twk {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

const std::vector<QuoteCase>& quoteCases() {
  static const std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {R"(C:\Program Files\x.exe)", R"("C:\Program Files\x.exe")"},
      {"", R"("")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\dir\)", R"(C:\dir\)"},           // no quote to escape: as it is
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // the last backslash must not eat the quote
      {R"(a\\b)", R"(a\\b)"},                 // backslashes before a letter stay
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},  // a backslash before a quote doubles
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(end\\)", R"(end\\)"},
      {R"(end\\ )", R"("end\\ ")"},
      {"--print-to-pdf=C:\\Users\\Ana María\\out.pdf",
       "\"--print-to-pdf=C:\\Users\\Ana María\\out.pdf\""},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"a&b|c>d", "a&b|c>d"},  // no shell reads this line
  };
  return cases;
}

TEST(WindowsCommandLine, QuotesByTheSystemsRules) {
  for (const auto& c : quoteCases()) {
    EXPECT_EQ(windowsCommandLine({"prog", c.arg}), "prog " + c.quoted) << c.arg;
  }
  EXPECT_EQ(windowsCommandLine({}), "");
  EXPECT_EQ(windowsCommandLine({"", ""}), R"("" "")");
}

#ifdef _WIN32
// The system's own splitting gives every argument back.
TEST(WindowsCommandLine, SystemSplitsItBackIntoTheSameArguments) {
  using Split = wchar_t**(WINAPI*)(const wchar_t*, int*);
  auto split = Library::system("shell32.dll").function<Split>("CommandLineToArgvW");
  ASSERT_TRUE(split);
  std::vector<std::string> argv = {"C:\\prog.exe"};
  for (const auto& c : quoteCases()) argv.push_back(c.arg);
  std::string line = windowsCommandLine(argv);
  std::wstring wide(static_cast<std::size_t>(
                        MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), wide.data(), int(wide.size()));
  int count = 0;
  wchar_t** parts = split(wide.c_str(), &count);
  ASSERT_TRUE(parts);
  ASSERT_EQ(count, int(argv.size()));
  for (int i = 0; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, parts[i], -1, nullptr, 0, nullptr, nullptr);
    std::string back(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, parts[i], -1, back.data(), n, nullptr, nullptr);
    EXPECT_EQ(back, argv[std::size_t(i)]);
  }
  LocalFree(parts);
}
#endif

}  // namespace
}  // namespace twk
