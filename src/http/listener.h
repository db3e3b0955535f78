// The HTTP/1.1 server: accepts connections on a bound listener and hands
// each request to a handler on a worker thread of its own, so slow handlers
// (searches, PDF exports) never hold up other connections.
//
// The port is open to every account of the machine, so a client may be
// anyone: what a connection costs before its request is known to be wanted
// is bounded. Each request is put to a gate as soon as its header is in,
// before a byte of its body is read; a refused one is answered and its
// connection closed. Connections have deadlines while they send, and a cap
// on how many may be open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/http.h"
#include "platform/result.h"

namespace twk {

// Judges a request from its start line and headers alone (the Request has
// no body yet). Called on the listener's own thread, so it must be quick.
using Gate = std::function<Verdict(const Request&)>;

// How long a connection may take over each part of a request before it is
// closed. None applies while a handler runs or while an open-ended body
// waits for its next bytes.
struct Deadlines {
  // From the end of the last reply (or from the connection) to the first
  // byte of the next request.
  std::chrono::milliseconds idle{60000};
  // From a request's first byte to the end of its header.
  std::chrono::milliseconds header{10000};
  // Without a byte of a body coming in, or of a reply going out.
  std::chrono::milliseconds stall{30000};
};

class Listener {
 public:
  // Interrupts the open-ended bodies being sent, and waits for the handlers
  // still running: each hands its reply back to the listener.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds 127.0.0.1:`port`. Fails with the system's message.
  static Result<std::unique_ptr<Listener>> bind(std::int64_t port, Deadlines deadlines = {});

  int port() const;
  // The listening socket's system handle, for tests of its options.
  std::uintptr_t socket() const;
  // Serves until the listener fails or stop() is called; only a failure
  // returns an error. `handler` and `gate` must stay valid while serving;
  // without a gate every request goes on to the handler.
  Result<void> serve(const Handler& handler, const Gate& gate = {});
  // Ends serve(); connections still open are dropped, and reads of
  // open-ended bodies interrupted. Callable from any thread.
  void stop();

  struct State;

 private:
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Largest request header accepted, start line included; bigger ones are
// answered 431.
inline constexpr std::uint32_t kMaxHeaderBytes = 64u << 10;
// Longest request target accepted; longer ones are answered 414. Room for
// a search of ten thousand characters of ASCII, every one escaped.
inline constexpr std::uint32_t kMaxTargetBytes = 32u << 10;
// Largest request body accepted; bigger ones are answered 413.
inline constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;
// Most connections open at once, or half the open files the process may
// have when that is fewer: the other half is left for the files the
// requests read. A new connection past the cap takes the place of the one
// that has waited longest without a request under way, or is closed.
inline constexpr std::size_t kMaxConnections = 512;

}  // namespace twk
