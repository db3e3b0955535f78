// The small functions of the application core that the rest of the program
// uses. They live apart from the entry (app.cpp), which brings the window
// with it, so that code using them links without it.
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "platform/process.h"

namespace twk {

namespace {

std::string serverURLValue;

}  // namespace

const std::string& serverURL() { return serverURLValue; }

void setServerURL(std::string url) { serverURLValue = std::move(url); }

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void openBrowser(const std::string& target) { (void)startDetached(openCommand(target)); }

}  // namespace twk
