// Requests and replies.
#include "http/http.h"

#include "platform/escapes.h"
#include "platform/text.h"

namespace twk {

// The predicate is constantly false, so a spurious wake-up goes back to sleep and only the time
// limit or raise(), through the stop token, ends the wait. The result is read from the token,
// since wait_for would return that same false.
bool Cancel::waitFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  auto token = source_.get_token();
  cv_.wait_for(lock, token, d, [] { return false; });
  return token.stop_requested();
}

namespace {

// The view points into the header's own string, so it is good only until the headers change.
std::optional<std::string_view> findHeader(const std::vector<Header>& headers,
                                           std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  return findHeader(headers, name);
}

std::string Request::query(std::string_view key) const {
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // The last pair has no '&': amp + 1 would wrap from npos to 0 and the loop would never end, so
    // rest is emptied instead.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A semicolon is no separator, and a pair holding one is dropped whole.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string k, v;
    // A pair that does not decode is passed over, so a later one may answer: for key a, a=%zz&a=1
    // gives 1.
    if (!percentDecode(pair.substr(0, eq), true, k)) continue;
    if (k != key) continue;
    if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), true, v)) continue;
    return v;
  }
  return "";
}

// A header already there keeps its place and spelling; only its value changes.
void Reply::set(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Reply::header(std::string_view name) const {
  return findHeader(headers, name);
}

Reply plainError(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

Reply pageNotFound() { return plainError(404, "404 page not found"); }

}  // namespace twk
