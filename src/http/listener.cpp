#include "http/listener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/internal.h"
#include "http/json.h"
#include "platform/escapes.h"
#include "platform/handles.h"

namespace twk {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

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

// A request target as the router reads it. A target in absolute form
// ("http://host:port/path?query") names the host the request is for, and
// that host, not the Host header, is the one to check.
struct Target {
  std::optional<std::string_view> authority;  // absolute form only
  std::string_view path;
  std::string_view query;
};

// The length of the "scheme://" an absolute-form target starts with; 0 for
// any other form.
std::size_t schemePrefix(std::string_view target) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (target.empty() || !letter(target[0])) return 0;
  std::size_t i = 1;
  while (i < target.size() && (letter(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  return target.substr(i, 3) == "://" ? i + 3 : 0;
}

Target splitTarget(std::string_view target) {
  Target split;
  if (const std::size_t scheme = schemePrefix(target)) {
    const std::size_t end = target.find_first_of("/?", scheme);
    split.authority = target.substr(scheme, end - scheme);
    target = end == std::string_view::npos ? "/" : target.substr(end);
    if (target.front() == '?') split.path = "/";
  }
  const std::size_t q = target.find('?');
  if (split.path.empty()) split.path = target.substr(0, q);
  if (q != std::string_view::npos) split.query = target.substr(q + 1);
  return split;
}

// The request as its header gives it, without its body: what the gate
// judges. Nothing when its path holds a bad escape.
std::optional<Request> requestHead(const http::request<RequestBody>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  const Target target = splitTarget(msg.target());
  req.rawPath = std::string(target.path);
  req.rawQuery = std::string(target.query);
  if (!percentDecode(req.rawPath, false, req.path)) return std::nullopt;
  for (const auto& field : msg) {
    if (target.authority && field.name() == http::field::host) continue;
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (target.authority) req.headers.emplace_back("Host", std::string(*target.authority));
  return req;
}

// A request the server itself turns down before any handler: the API's
// callers read {"error": …}, everyone else gets plain text.
Reply refusal(std::string_view target, int status, std::string_view message) {
  if (splitTarget(target).path.starts_with("/api/")) return httpErr(status, message);
  return plainError(status, std::to_string(status) + " " + std::string(message));
}

Reply targetTooLong(std::string_view target) {
  return refusal(target, 414, "la dirección de la petición supera el límite de 32 KiB");
}

class Session;

}  // namespace

struct Listener::State {
  // What a session touches as it ends comes before the io_context, since the
  // sessions still queued in it end when it goes.

  // Handlers still running on worker threads. Each ends by posting its reply
  // to the io_context, so the listener may not go before they are done.
  std::mutex mu;
  std::condition_variable allDone;
  int running = 0;

  // Open-ended bodies being sent: stopping ends them, which wakes whoever
  // waits for their next bytes.
  std::set<std::shared_ptr<BodySource>> openStreams;
  bool stopping = false;

  // Connections open, and those of them waiting for a request (or being let
  // go after a refusal), the longest waiting first: the ones given up when
  // the cap is reached. Touched only where the io_context runs.
  std::size_t open = 0;
  std::list<Session*> waiting;

  const Deadlines deadlines;
  const Handler* handler = nullptr;
  const Gate* gate = nullptr;
  boost::system::error_code failure;

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};

  explicit State(Deadlines limits) : deadlines(limits) {}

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

// How long a refused client may go on sending what will not be read.
constexpr auto kLingerLimit = std::chrono::seconds(5);

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Listener::State& state)
      : socket_(std::move(socket)),
        state_(state),
        deadline_(socket_.get_executor()),
        quiet_(socket_.get_executor()) {
    ++state_.open;
  }
  // A session may end as the io_context goes, whose services then take no
  // more calls: the socket and timers are left to their own destructors,
  // and only what the session holds of the listener's is given back.
  ~Session() { letGo(); }

  void start() { awaitRequest(); }

  // Ends the connection and whatever it was doing; once is enough.
  void close() {
    if (closed_) return;
    letGo();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    deadline_.cancel();
    quiet_.cancel();
  }

 private:
  // Gives back the connection's place among those open and ends its stream.
  void letGo() {
    if (closed_) return;
    closed_ = true;
    --state_.open;
    stopWaiting();
    if (open_) {
      open_->source->interrupt();
      state_.streamEnded(open_->source);
      open_ = nullptr;
    }
  }

  // Closes the connection once `limit` has passed, unless set again or
  // cleared before.
  void setDeadline(std::chrono::milliseconds limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A deadline moved or cleared since is not this one.
      if (!ec && self->deadline_.expiry() <= std::chrono::steady_clock::now()) self->close();
    });
  }
  void clearDeadline() { deadline_.expires_at(std::chrono::steady_clock::time_point::max()); }

  // Between requests, and until a request has passed the gate, a connection
  // may be given up for a newcomer.
  void startWaiting() {
    if (!waitingAt_) waitingAt_ = state_.waiting.insert(state_.waiting.end(), this);
  }
  void stopWaiting() {
    if (!waitingAt_) return;
    state_.waiting.erase(*waitingAt_);
    waitingAt_.reset();
  }

  void awaitRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    head_ = false;
    startWaiting();
    // A request that came along with the last one need not be waited for.
    if (buffer_.size() > 0) return readHeader();
    setDeadline(state_.deadlines.idle);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      self->readHeader();
    });
  }

  void readHeader() {
    setDeadline(state_.deadlines.header);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // Everything that may turn a request down is asked here, from its header
  // alone: no byte of a body is read, nor a 100 Continue sent, for a request
  // that will not be served.
  void onHeader(beast::error_code ec) {
    if (closed_) return;
    // A body announced past the limit is refused too, but only once the gate
    // has had its say.
    const bool tooLarge = ec == http::error::body_limit;
    if (ec && !tooLarge) return failRead(ec);
    auto& msg = parser_->get();
    head_ = msg.method() == http::verb::head;
    if (msg.target().size() > kMaxTargetBytes) return refuse(targetTooLong(msg.target()));
    auto request = requestHead(msg);
    if (!request) return refuse(plainError(400, "400 Bad Request: invalid URL escape"));
    Verdict verdict = askGate(*request);
    if (verdict.refusal) return refuse(std::move(*verdict.refusal));
    if (tooLarge) {
      return refuse(
          refusal(msg.target(), 413, "el cuerpo de la petición supera el límite de 64 MiB"));
    }
    request_ = std::move(*request);
    keepAlive_ = msg.keep_alive();
    // Whoever showed no secret may be anyone on the machine: the connection
    // stays among those that give way to a newcomer, busy or not.
    if (verdict.vouched) stopWaiting();
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      setDeadline(state_.deadlines.stall);
      net::async_write(socket_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  // Without a gate, every request is let through and vouched for.
  Verdict askGate(const Request& req) {
    if (!state_.gate) return {std::nullopt, true};
    try {
      return (*state_.gate)(req);
    } catch (const std::exception& e) {
      return {refusal(parser_->get().target(), 500, std::string("error interno: ") + e.what())};
    }
  }

  // Piece by piece, so that the deadline runs from the last byte that came.
  void readBody() {
    if (parser_->is_done()) return dispatch();
    setDeadline(state_.deadlines.stall);
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->failRead(ec);
                            self->readBody();
                          });
  }

  // Answers a request turned down before its body, which is left unread.
  void refuse(Reply reply) {
    unreadInput_ = !parser_->is_done();
    respond(std::move(reply), false, head_);
  }

  // A connection that ends between requests just closes; a malformed or
  // oversized request is answered first.
  void failRead(beast::error_code ec) {
    if (closed_ || ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset) {
      return close();
    }
    unreadInput_ = true;
    if (ec == http::error::body_limit) {
      return respond(refusal(parser_->get().target(), 413,
                             "el cuerpo de la petición supera el límite de 64 MiB"),
                     false, head_);
    }
    if (ec == http::error::header_limit) {
      // The request line alone may be what is too long: then it has not even
      // been read whole.
      const std::string_view target = parser_->get().target();
      if (target.empty() || target.size() > kMaxTargetBytes) {
        return respond(targetTooLong(target), false, false);
      }
      return respond(plainError(431, "431 cabeceras demasiado grandes"), false, false);
    }
    // A HEAD request whose body is malformed gets its answer without a body
    // too: head_ is set only once a header has been read.
    respond(plainError(400, "400 Bad Request"), false, head_);
  }

  void dispatch() {
    clearDeadline();
    Request req = std::move(request_);
    req.body = std::move(parser_->get().body());
    cancel_ = std::make_shared<Cancel>();
    req.cancel = cancel_.get();
    const bool keepAlive = keepAlive_, head = head_;
    state_.handlerStarted();
    bool started = runOnWorker([self = shared_from_this(), req = std::move(req), cancel = cancel_,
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
      return respond(refusal(parser_->get().target(), 503,
                             "el sistema no deja abrir más hilos; inténtalo de nuevo"),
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
    setDeadline(state_.deadlines.stall);
    http::async_write(
        socket_, *res,
        [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->replied(keepAlive);
        });
  }

  void replied(bool keepAlive) {
    if (keepAlive) return awaitRequest();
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
    // An open-ended body comes in small pieces, and many may be open.
    std::vector<char> buffer = std::vector<char>(source->openEnded() ? 16 * 1024 : 128 * 1024);
    std::uint64_t sent = 0;
  };

  void stream(Reply reply, bool keepAlive) {
    auto s = std::make_shared<Stream>(reply.source);
    setHead(s->res, reply, keepAlive);
    s->res.body().data = nullptr;
    s->res.body().more = true;
    if (s->source->openEnded()) {
      open_ = s;
      state_.streamStarted(s->source);
      watchStreamHangUp();
    }
    setDeadline(state_.deadlines.stall);
    http::async_write_header(
        socket_, s->serializer,
        [self = shared_from_this(), s, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->nextPiece(s, keepAlive);
        });
  }

  // An open-ended body's wait for its next bytes may be long; a client that
  // hangs up meanwhile must not keep it waiting. Event streams send nothing
  // after their request, so a readable socket means the end.
  void watchStreamHangUp() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->open_) return;
      if (self->clientHungUp()) self->open_->source->interrupt();
    });
  }

  void nextPiece(const std::shared_ptr<Stream>& s, bool keepAlive) {
    clearDeadline();
    if (s->source->openEnded()) return awaitPiece();
    readPiece(s, keepAlive);
  }

  // The read runs on a worker: the file may sit on a slow share, and the
  // io_context serves every other connection meanwhile.
  void readPiece(std::shared_ptr<Stream> s, bool keepAlive) {
    state_.handlerStarted();
    bool started = runOnWorker([self = shared_from_this(), s, keepAlive]() mutable {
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

  // An open-ended body's next bytes come when they come, and the connection
  // waits for them without a thread: the source wakes it when it has some,
  // or its quiet limit passes first. Whichever comes second finds its turn
  // taken.
  void awaitPiece() {
    const unsigned turn = ++turn_;
    if (const auto quiet = open_->source->quietLimit(); quiet.count() > 0) {
      quiet_.expires_after(quiet);
      quiet_.async_wait([self = shared_from_this(), turn](beast::error_code ec) {
        if (!ec) self->takePiece(turn);
      });
    }
    open_->source->whenReady([weak = weak_from_this(), turn, executor = socket_.get_executor()] {
      net::post(executor, [weak, turn] {
        if (auto self = weak.lock()) self->takePiece(turn);
      });
    });
  }

  // Reads on the io_context's thread, which an open-ended body never keeps.
  void takePiece(unsigned turn) {
    if (closed_ || turn != turn_) return;
    ++turn_;
    quiet_.cancel();
    writePiece(open_, open_->source->read(open_->buffer.data(), open_->buffer.size()), false);
  }

  void writePiece(const std::shared_ptr<Stream>& s, const Result<std::size_t>& n, bool keepAlive) {
    // The header promised the whole size: a body cut short can only end
    // the connection.
    if (!n || *n == 0) return close();
    s->sent += *n;
    s->res.body().data = s->buffer.data();
    s->res.body().size = *n;
    s->res.body().more = s->source->openEnded() || s->sent < s->source->size();
    setDeadline(state_.deadlines.stall);
    http::async_write(socket_, s->serializer,
                      [self = shared_from_this(), s, keepAlive](beast::error_code ec, std::size_t) {
                        if (ec == http::error::need_buffer) ec = {};
                        if (ec) return self->close();
                        if (!s->serializer.is_done()) return self->nextPiece(s, keepAlive);
                        self->replied(keepAlive);
                      });
  }

  // After refusing a request whose body was not read, the client may still be
  // sending it. Closing now would reset the connection, and a reset can
  // destroy the reply before the client reads it. So stop writing, then read
  // and drop whatever still comes until the client closes, for a few seconds
  // at most. Nothing of it is kept: a refused client costs no memory.
  void lingerAndClose() {
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.non_blocking(true, ignored);
    setDeadline(kLingerLimit);
    drain();
  }

  void drain() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      std::array<char, 16 * 1024> dropped;
      beast::error_code readError;
      const std::size_t n = self->socket_.read_some(net::buffer(dropped), readError);
      if (readError != net::error::would_block && (readError || n == 0)) return self->close();
      self->drain();
    });
  }

  tcp::socket socket_;
  Listener::State& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<RequestBody>> parser_;
  // The request being read, from its header on, and what it asks of the reply.
  Request request_;
  bool keepAlive_ = false;
  bool head_ = false;
  std::shared_ptr<Cancel> cancel_;
  bool handling_ = false;
  // Set when the connection is refused with part of a request still unread.
  bool unreadInput_ = false;
  bool closed_ = false;
  net::steady_timer deadline_;
  // The open-ended body being sent, if any, its quiet limit, and the turn of
  // its wait for more.
  std::shared_ptr<Stream> open_;
  net::steady_timer quiet_;
  unsigned turn_ = 0;
  std::optional<std::list<Session*>::iterator> waitingAt_;
};

bool temporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_reset || ec == net::error::interrupted ||
         ec == net::error::try_again;
}

// How many connections may be open now. The limit on open files may be
// lowered while the program runs, so it is read each time.
std::size_t connectionCap() {
  const auto files = openFileLimit();
  return files ? std::min(kMaxConnections, *files / 2) : kMaxConnections;
}

// Whether a new connection may be taken: there is room, or room is made by
// closing the connection that has waited longest without a request under
// way. Anyone on the machine may open connections and send nothing, or ask
// for the page's own files and never read them, so those give way; a
// connection busy with a request vouched for never does, and then the
// newcomer is the one closed. Either way the accept loop goes on at once.
bool makeRoom(Listener::State& state) {
  if (state.open < connectionCap()) return true;
  if (state.waiting.empty()) return false;
  state.waiting.front()->close();
  return true;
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
          keepFromChildren(static_cast<std::uintptr_t>(socket.native_handle()));
          if (makeRoom(state)) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), state)->start();
          }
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

Result<std::unique_ptr<Listener>> Listener::bind(std::int64_t port, Deadlines deadlines) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return fail("listen tcp " + address + ": invalid port");
  auto state = std::make_unique<State>(deadlines);
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  beast::error_code ec;
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) keepFromChildren(static_cast<std::uintptr_t>(state->acceptor.native_handle()));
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

Result<void> Listener::serve(const Handler& handler, const Gate& gate) {
  state_->handler = &handler;
  state_->gate = gate ? &gate : nullptr;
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
