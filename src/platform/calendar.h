// Calendar times: a point in time split into date and time of day, in UTC or
// in the user's time zone, and back.
#pragma once

#include <ctime>

namespace twk {

// `t` as a UTC calendar time.
std::tm utcCalendar(std::time_t t);
// `t` as a calendar time in the user's time zone.
std::tm localCalendar(std::time_t t);
// The point in time of a UTC calendar time; its day of the week and of the
// year are not read.
std::time_t fromUtcCalendar(std::tm tm);

}  // namespace twk
