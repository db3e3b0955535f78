#include "http/listener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/memory.h"
#include "platform/text.h"

namespace twk {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Runs handlers on threads that are kept for a while and reused, so a burst
// of short requests does not pay for a new thread each, and a handler that
// blocks (a search, an export) never delays another: a job that finds no
// free thread gets a new one. There are thus never more threads than jobs
// that once ran at the same time, and a thread left idle for 30 s ends.
class WorkerPool {
 public:
  // A job does its work and returns what is left to do once its thread counts
  // as free again. Handing a reply back may bring the connection's next
  // request at once, and that request must find this thread free rather than
  // start another.
  using Job = std::function<std::function<void()>()>;

  // False when the job gets no thread: none is free and the system refuses
  // a new one.
  bool run(Job job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() <= idle_) {
      cv_.notify_one();
      return true;
    }
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      jobs_.pop_back();
      return false;
    }
    // Counted free at once: the thread may start only after a burst of
    // further jobs, which must not start threads of their own for it.
    ++threads_;
    ++idle_;
    return true;
  }

 private:
  static constexpr auto kIdleLife = std::chrono::seconds(30);
  // How long every thread must have been idle before the memory the last
  // jobs used goes back to the system; a user at work never pays for it.
  static constexpr auto kQuiet = std::chrono::seconds(1);

  void work() {
    std::unique_lock lock(mu_);
    bool releaseWhenQuiet = false;
    while (true) {
      bool got = cv_.wait_for(lock, releaseWhenQuiet ? kQuiet : kIdleLife,
                              [this] { return !jobs_.empty(); });
      if (!got && !releaseWhenQuiet) break;
      if (!got) {
        releaseWhenQuiet = false;
        if (idle_ == threads_) {
          lock.unlock();
          releaseFreeMemory();
          lock.lock();
        }
        continue;
      }
      --idle_;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      std::function<void()> then = job();
      job = nullptr;
      // Free from here on, without waiting for the lock: the io thread may
      // hold it to place the very next request.
      ++idle_;
      if (then) then();
      then = nullptr;
      lock.lock();
      releaseWhenQuiet = idle_ == threads_;
    }
    --idle_;
    --threads_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  // Threads waiting for a job or about to look for one; changed under `mu_`
  // except when a job ends.
  std::atomic<std::size_t> idle_ = 0;
  std::size_t threads_ = 0;
};

// Detached workers may outlive any one listener, so the pool lives as long
// as the process.
WorkerPool& workers() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

Reply callHandler(const Handler& handler, const Request& req) {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    return plainError(500, std::string("error interno: ") + e.what());
  }
}

// A request body read into a string that grows with what arrives. Beast's
// own string body reserves the announced Content-Length before a byte of it
// has come, so a client could make the server take 64 MiB a connection by
// announcing bodies it never sends.
struct RequestBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(buffer.data()), buffer.size());
        n += buffer.size();
      }
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The path and query of a request target; an absolute-form target
// ("http://host/path") names them after the authority.
std::string_view targetPath(std::string_view target) {
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target;
}

Request toRequest(http::request<RequestBody>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  std::string_view target = targetPath(msg.target());
  auto q = target.find('?');
  req.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  for (const auto& field : msg) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(msg.body());
  return req;
}

// A request the server itself turns down before any handler: the API's
// callers read {"error": …}, everyone else gets plain text.
Reply refusal(std::string_view target, int status, std::string_view message) {
  if (targetPath(target).starts_with("/api/")) return httpErr(status, message);
  return plainError(status, std::to_string(status) + " " + std::string(message));
}

}  // namespace

struct Listener::State {
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  const Handler* handler = nullptr;
  boost::system::error_code failure;

  // Handlers still running on worker threads. Each ends by posting its reply
  // to the io_context, so the listener may not go before they are done.
  std::mutex mu;
  std::condition_variable allDone;
  int running = 0;

  void handlerStarted() {
    std::lock_guard lock(mu);
    ++running;
  }
  void handlerFinished() {
    std::lock_guard lock(mu);
    if (--running == 0) allDone.notify_all();
  }
  void waitForHandlers() {
    std::unique_lock lock(mu);
    allDone.wait(lock, [this] { return running == 0; });
  }

  // Open-ended bodies being sent: their reads may wait for good, so stopping
  // interrupts them.
  std::set<std::shared_ptr<BodySource>> openStreams;
  bool stopping = false;

  void streamStarted(const std::shared_ptr<BodySource>& source) {
    std::unique_lock lock(mu);
    if (stopping) {
      lock.unlock();
      source->interrupt();
      return;
    }
    openStreams.insert(source);
  }
  void streamEnded(const std::shared_ptr<BodySource>& source) {
    std::lock_guard lock(mu);
    openStreams.erase(source);
  }
  void interruptStreams() {
    std::set<std::shared_ptr<BodySource>> streams;
    {
      std::lock_guard lock(mu);
      stopping = true;
      streams.swap(openStreams);
    }
    for (const auto& source : streams) source->interrupt();
  }
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Listener::State& state) : socket_(std::move(socket)), state_(state) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return failRead(ec);
    auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->failRead(ec);
                       self->dispatch();
                     });
  }

  // A connection that ends between requests just closes; a malformed or
  // oversized request is answered first.
  void failRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset) {
      return close();
    }
    unreadInput_ = true;
    if (ec == http::error::body_limit) {
      return respond(refusal(parser_->get().target(), 413,
                             "el cuerpo de la petición supera el límite de 64 MiB"),
                     false, parser_->get().method() == http::verb::head);
    }
    if (ec == http::error::header_limit) {
      return respond(plainError(431, "431 cabeceras demasiado grandes"), false, false);
    }
    respond(plainError(400, "400 Bad Request"), false, false);
  }

  void dispatch() {
    auto& msg = parser_->get();
    bool keepAlive = msg.keep_alive();
    bool head = msg.method() == http::verb::head;
    Request req = toRequest(msg);
    std::string path;
    if (!percentDecode(req.rawPath, false, path)) {
      return respond(plainError(400, "400 Bad Request: invalid URL escape"), false, head);
    }
    req.path = std::move(path);
    cancel_ = std::make_shared<Cancel>();
    req.cancel = cancel_.get();
    state_.handlerStarted();
    bool started = workers().run([self = shared_from_this(), req = std::move(req), cancel = cancel_,
                                  keepAlive, head]() mutable {
      Reply reply = callHandler(*self->state_.handler, req);
      return [self = std::move(self), reply = std::move(reply), keepAlive, head]() mutable {
        Listener::State& state = self->state_;
        {
          auto executor = self->socket_.get_executor();
          net::post(executor,
                    [self = std::move(self), reply = std::move(reply), keepAlive, head]() mutable {
                      self->handling_ = false;
                      beast::error_code ignored;
                      self->socket_.cancel(ignored);
                      if (reply.abandon) return self->close();
                      self->respond(std::move(reply), keepAlive, head);
                    });
        }
        // Nothing of the io_context is held past this point.
        state.handlerFinished();
      };
    });
    if (!started) {
      state_.handlerFinished();
      return respond(
          refusal(msg.target(), 503, "el sistema no deja abrir más hilos; inténtalo de nuevo"),
          keepAlive, head);
    }
    // The reply comes back through the io_context, so never before this
    // function has returned.
    handling_ = true;
    watchForHangUp();
  }

  // Called once the socket is readable: whether that is because the client
  // closed its side, with nothing left to read.
  bool clientHungUp() {
    char c;
    beast::error_code peekError;
    std::size_t n = socket_.receive(net::buffer(&c, 1), tcp::socket::message_peek, peekError);
    return peekError || n == 0;
  }

  // While a handler runs, a readable socket that has nothing to read means
  // the client hung up: tell the handler so it can stop early.
  void watchForHangUp() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->handling_) return;
      if (self->clientHungUp()) self->cancel_->raise();
    });
  }

  template <class Body>
  static void setHead(http::response<Body>& res, Reply& reply, bool keepAlive) {
    res.version(11);
    res.result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(keepAlive);
    if (reply.source && reply.source->openEnded()) return;
    if (reply.status != 304 && reply.status != 204 && reply.status >= 200) {
      res.content_length(reply.source ? reply.source->size() : reply.body.size());
    }
  }

  void respond(Reply reply, bool keepAlive, bool head) {
    // Only closing the connection tells where an open-ended body ends.
    if (reply.source && reply.source->openEnded()) keepAlive = false;
    if (reply.source && !head) return stream(std::move(reply), keepAlive);
    auto res = std::make_shared<http::response<http::string_body>>();
    setHead(*res, reply, keepAlive);
    if (!head) res->body() = std::move(reply.body);
    http::async_write(
        socket_, *res,
        [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->replied(keepAlive);
        });
  }

  void replied(bool keepAlive) {
    if (keepAlive) return readHeader();
    if (unreadInput_) return lingerAndClose();
    close();
  }

  // A reply whose body is read while it goes out, one buffer at a time, so
  // memory stays the same for any size.
  struct Stream {
    explicit Stream(std::shared_ptr<BodySource> from) : source(std::move(from)) {}
    std::shared_ptr<BodySource> source;
    http::response<http::buffer_body> res;
    http::response_serializer<http::buffer_body> serializer{res};
    std::vector<char> buffer = std::vector<char>(128 * 1024);
    std::uint64_t sent = 0;
  };

  void stream(Reply reply, bool keepAlive) {
    auto s = std::make_shared<Stream>(reply.source);
    setHead(s->res, reply, keepAlive);
    s->res.body().data = nullptr;
    s->res.body().more = true;
    if (s->source->openEnded()) {
      stream_ = s->source;
      state_.streamStarted(stream_);
      watchStreamHangUp();
    }
    http::async_write_header(
        socket_, s->serializer,
        [self = shared_from_this(), s, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->readPiece(s, keepAlive);
        });
  }

  // An open-ended body's read may wait a long time for its next bytes; a
  // client that hangs up meanwhile must not keep it waiting. Event streams
  // send nothing after their request, so a readable socket means the end.
  void watchStreamHangUp() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->stream_) return;
      if (self->clientHungUp()) self->stream_->interrupt();
    });
  }

  // The read runs on a worker: the file may sit on a slow share, and the
  // io_context serves every other connection meanwhile.
  void readPiece(std::shared_ptr<Stream> s, bool keepAlive) {
    state_.handlerStarted();
    bool started = workers().run([self = shared_from_this(), s, keepAlive]() mutable {
      auto n = s->source->read(s->buffer.data(), s->buffer.size());
      return [self = std::move(self), s = std::move(s), n = std::move(n), keepAlive]() mutable {
        Listener::State& state = self->state_;
        {
          auto executor = self->socket_.get_executor();
          net::post(executor, [self = std::move(self), s = std::move(s), n = std::move(n),
                               keepAlive]() mutable { self->writePiece(s, n, keepAlive); });
        }
        state.handlerFinished();
      };
    });
    if (!started) {
      state_.handlerFinished();
      close();
    }
  }

  void writePiece(const std::shared_ptr<Stream>& s, const Result<std::size_t>& n, bool keepAlive) {
    // The header promised the whole size: a body cut short can only end
    // the connection.
    if (!n || *n == 0) return close();
    s->sent += *n;
    s->res.body().data = s->buffer.data();
    s->res.body().size = *n;
    s->res.body().more = s->source->openEnded() || s->sent < s->source->size();
    http::async_write(socket_, s->serializer,
                      [self = shared_from_this(), s, keepAlive](beast::error_code ec, std::size_t) {
                        if (ec == http::error::need_buffer) ec = {};
                        if (ec) return self->close();
                        if (!s->serializer.is_done()) return self->readPiece(s, keepAlive);
                        self->replied(keepAlive);
                      });
  }

  // After refusing a request whose body was not read, the client may still be
  // sending it. Closing now would reset the connection, and a reset can
  // destroy the reply before the client reads it. So stop writing, then read
  // and drop whatever still comes until the client closes, for a while at most.
  void lingerAndClose() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.emplace(socket_.get_executor(), kLingerLimit);
    linger_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    drain();
  }

  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (linger_) linger_->cancel();
    if (stream_) {
      stream_->interrupt();
      state_.streamEnded(stream_);
      stream_ = nullptr;
    }
  }

  static constexpr auto kLingerLimit = std::chrono::seconds(30);

  tcp::socket socket_;
  Listener::State& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<RequestBody>> parser_;
  std::shared_ptr<Cancel> cancel_;
  bool handling_ = false;
  // Set when the connection is refused with part of a request still unread.
  bool unreadInput_ = false;
  std::optional<net::steady_timer> linger_;
  // The open-ended body being sent, if any.
  std::shared_ptr<BodySource> stream_;
};

bool temporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_reset || ec == net::error::interrupted ||
         ec == net::error::try_again;
}

void accept(Listener::State& state) {
  state.acceptor.async_accept(
      net::make_strand(state.ioc), [&state](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec && !temporaryAcceptError(ec)) {
          state.failure = ec;
          state.ioc.stop();
          return;
        }
        if (!ec) {
          beast::error_code ignored;
          socket.set_option(tcp::no_delay(true), ignored);
          std::make_shared<Session>(std::move(socket), state)->start();
          accept(state);
          return;
        }
        // Out of descriptors or a similar passing shortage: wait a moment and go on.
        auto timer = std::make_shared<net::steady_timer>(state.ioc, std::chrono::milliseconds(10));
        timer->async_wait([&state, timer](beast::error_code) { accept(state); });
      });
}

// How the listener claims its port. POSIX's SO_REUSEADDR only lets a new
// server take over a port whose old connections linger; Windows' lets a
// second server share a port in use, so there the port is claimed for this
// one alone, and a taken port leads to the fallback as it does elsewhere.
#ifdef _WIN32
using portClaim = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
using portClaim = net::socket_base::reuse_address;
#endif

}  // namespace

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}
Listener::~Listener() {
  state_->interruptStreams();
  state_->waitForHandlers();
}

Result<std::unique_ptr<Listener>> Listener::bind(std::int64_t port) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return fail("listen tcp " + address + ": invalid port");
  auto state = std::make_unique<State>();
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  beast::error_code ec;
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.set_option(portClaim(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp " + address + ": " + ec.message());
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

int Listener::port() const { return state_->acceptor.local_endpoint().port(); }

std::uintptr_t Listener::socket() const {
  return static_cast<std::uintptr_t>(state_->acceptor.native_handle());
}

Result<void> Listener::serve(const Handler& handler) {
  state_->handler = &handler;
  accept(*state_);
  state_->ioc.run();
  if (state_->failure) return fail("accept tcp: " + state_->failure.message());
  return {};
}

void Listener::stop() {
  state_->interruptStreams();
  state_->ioc.stop();
}

}  // namespace twk
