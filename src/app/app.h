// Process entry: command line, listener, the two modes, and the small
// functions the routes and the entry share.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// The whole program: parses `argv`, binds the listener and runs browser or
// app mode. Returns the process's exit status.
int runMain(int argc, char** argv);

// "http://" and the listener's host:port, without a trailing slash. Set once
// before serving starts.
const std::string& serverURL();
// Sets `serverURL`; called once, before serving starts.
void setServerURL(std::string url);

// Writes one line to standard error with the local date and time in front.
void logLine(std::string_view text);

// Logs the error, shows it where the user can see it, and ends the process
// with status 1.
[[noreturn]] void fatal(std::string_view error);

}  // namespace twk
