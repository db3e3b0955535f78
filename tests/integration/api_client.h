// JSON calls to a served program, for the workspace's integration tests.
#pragma once

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace twk::test {

struct ApiReply {
  int status = 0;
  nlohmann::json body;  // null when the body is empty or not JSON
  std::string text;
};

inline ApiReply call(int port, const std::string& method, const std::string& target,
                     const std::string& body = "") {
  HttpReply r = request(port, method, target, {}, body);
  return {r.status, nlohmann::json::parse(r.body, nullptr, false, true), r.body};
}

inline ApiReply post(int port, const std::string& target, const nlohmann::json& body) {
  return call(port, "POST", target, body.dump());
}

// Every byte but the unreserved ones and "/" escaped, so the handler sees the
// text itself once the server has decoded the URL.
inline std::string escaped(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

inline std::string errorOf(const ApiReply& r) {
  return r.body.is_object() && r.body.contains("error") ? r.body["error"].get<std::string>() : "";
}

}  // namespace twk::test
