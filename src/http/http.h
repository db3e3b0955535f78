// The frame every route handler is written against: a request in, a reply out.
// Handlers know nothing of sockets, so each one can be tested as a plain call;
// the listener (listener.h) turns connections into Requests and Replies back into
// bytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace twk {

// Raised by the server when the client closes its connection while the
// handler still runs. Long handlers poll it (or wait on it) and give up early.
class Cancel {
 public:
  bool cancelled() const { return source_.stop_requested(); }
  // Sleeps up to `d`; returns true as soon as the request is cancelled.
  bool waitFor(std::chrono::milliseconds d) const;
  void raise() { source_.request_stop(); }
  // For work that stops through a stop token (child processes).
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method;   // as sent: "GET", "POST"…
  std::string path;     // the URL path, percent-decoded
  std::string rawPath;  // the URL path as sent
  std::string rawQuery;
  std::vector<Header> headers;
  std::string body;
  const Cancel* cancel = nullptr;  // never null inside a handler called by the server

  // The value of the first header with this name (names compare without case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of a query parameter, decoded as a form value ("" if absent).
  std::string query(std::string_view key) const;
  bool cancelled() const { return cancel && cancel->cancelled(); }
};

// Reply bytes read while they are sent, for content too large to hold in
// memory at once. The listener asks for the next piece until `size` bytes
// have come; since the header promised that many, a failure or an early end
// cuts the connection. An open-ended body (an event stream) has no size: it
// goes out without Content-Length, each piece as soon as it is read, until
// `read` gives 0 or fails, and then the connection closes.
//
// An open-ended body's bytes come when they come, and a connection waiting
// for them must not hold a thread: its `read` never waits. The listener asks
// it with `whenReady` to say when it has something, and reads then, or once
// it has been quiet for `quietLimit`.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool openEnded() const { return false; }
  // Up to `n` next bytes into `buf`: how many, 0 when there are no more. An
  // open-ended body gives what it has at once: called after `quietLimit` with
  // nothing new, whatever tells the client that the body goes on.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // Calls `wake` once, from any thread, as soon as `read` has bytes to give
  // or the body has ended; at once when it has them already. A later call
  // replaces a `wake` not called yet.
  virtual void whenReady(std::function<void()> wake) { wake(); }
  // How long an open-ended body may stay silent before it is read anyway;
  // zero for never.
  virtual std::chrono::milliseconds quietLimit() const { return std::chrono::milliseconds::zero(); }
  // Called from another thread when nobody will take further bytes (the
  // client hung up, the server stops); an open-ended body ends, and wakes
  // whoever waits for it.
  virtual void interrupt() {}
};

struct Reply {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body comes from here instead of `body`.
  std::shared_ptr<BodySource> source;
  // Set by a handler whose client went away: nothing is written and the
  // connection is closed.
  bool abandon = false;

  void set(std::string_view name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

using Handler = std::function<Reply(const Request&)>;

// What the checks of a request's start line and headers make of it, before
// its body is read.
struct Verdict {
  std::optional<Reply> refusal;  // set: turned down with this reply
  // Whether the caller showed who it is (the run's secret, a pass). Anyone
  // on the machine may ask for the page's own files: a connection busy with
  // such a request still gives way when connections run out.
  bool vouched = false;
};

// A plain-text failure (static files, raw files, print pages).
Reply plainError(int status, std::string_view text);
// The plain-text 404 of a path that names nothing: "404 page not found".
Reply pageNotFound();

}  // namespace twk
