// The small functions the routes share with the entry. They live apart from
// the entry (app.cpp), which brings the window with it, so that code using
// them links without it.
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "platform/calendar.h"

namespace twk {

namespace {

std::string serverURLValue;

}  // namespace

const std::string& serverURL() { return serverURLValue; }

void setServerURL(std::string url) { serverURLValue = std::move(url); }

void logLine(std::string_view text) {
  const std::tm tm = localCalendar(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace twk
