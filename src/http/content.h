// Replies that carry content as a file server sends it: HEAD, byte ranges and
// conditional requests.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "platform/files.h"

namespace twk {

// Serves bytes the way a file server does: HEAD, single and multiple byte
// ranges, and, when the content has a modification time, Last-Modified with
// the conditional requests that go with it.
Reply serveContent(const Request& r, std::string_view contentType,
                   std::optional<std::time_t> modTime, std::string body);
// The same for an open file, whose time is its own. Large replies are read
// from the file while they are sent, and a range reads only what it names.
Reply serveContent(const Request& r, std::string_view contentType,
                   std::shared_ptr<const ReadableFile> file);

// The same for bytes that last as long as the program (the page's own files,
// built into it): large ones go out without a copy.
Reply serveLasting(const Request& r, std::string_view contentType, std::string_view bytes);

}  // namespace twk
