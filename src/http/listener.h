// The HTTP/1.1 server: accepts connections on a bound listener and hands
// each request to a handler on a worker thread of its own, so slow handlers
// (searches, PDF exports) never hold up other connections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http.h"
#include "platform/result.h"

namespace twk {

class Listener {
 public:
  // Interrupts the open-ended bodies being sent, and waits for the handlers
  // still running: each hands its reply back to the listener.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds 127.0.0.1:`port`. Fails with the system's message.
  static Result<std::unique_ptr<Listener>> bind(std::int64_t port);

  int port() const;
  // The listening socket's system handle, for tests of its options.
  std::uintptr_t socket() const;
  // Serves until the listener fails or stop() is called; only a failure
  // returns an error. `handler` must stay valid while serving.
  Result<void> serve(const Handler& handler);
  // Ends serve(); connections still open are dropped, and reads of
  // open-ended bodies interrupted. Callable from any thread.
  void stop();

  struct State;

 private:
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Largest request header accepted; bigger ones are answered 431.
inline constexpr std::uint32_t kMaxHeaderBytes = 64u << 10;
// Largest request body accepted; bigger ones are answered 413.
inline constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;

}  // namespace twk
