// The event stream of the open folder.
//
// GET /api/events answers text/event-stream, one event per change the
// watcher reports, other than the program's own writes:
//
//   event: tree
//   data: [{"kind":"changed","path":"docs/a.md","from":"","dir":false}, …]
//
//   event: file
//   data: {"path":"docs/a.md","version":"\"…\"","deleted":false}
//
// "tree" carries a batch of changes in order ("kind" is created, changed,
// deleted or renamed; "from" is the old path of a rename, else ""). Each file
// the batch touched then gets its own "file" event: its version (the ETag
// that GET /api/file would give now) or "deleted": true and a version of "".
//
//   event: notice
//   data: {"message":"No se pueden vigilar los cambios …"}
//
// "notice" tells how the folder is watched when the user should know (it
// fell back to polling, say); a stream starts with the latest one, if any.
// A comment line (": keep-alive") comes after every quiet interval, so that
// a client that is gone is noticed when its write fails. The stream ends
// when the root changes, when the server stops, and when a client falls so
// far behind that its queue fills; the page then reconnects and reads the
// whole tree again.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/routes/routes.h"
#include "platform/escapes.h"
#include "workspace/feed.h"
#include "workspace/watching.h"

namespace twk {

namespace {

std::string_view kindName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::created:
      return "created";
    case Change::Kind::changed:
      return "changed";
    case Change::Kind::deleted:
      return "deleted";
    case Change::Kind::renamed:
      return "renamed";
  }
  return "changed";
}

void appendEvent(std::string& out, std::string_view name, const JsonWriter& data) {
  out += "event: ";
  out += name;
  // Compact JSON escapes every line break, so the data is one line.
  out += "\ndata: ";
  out += data.text();
  out += "\n\n";
}

std::string batchText(const FeedBatch& batch) {
  std::string out;
  if (!batch.notice.empty()) {
    JsonWriter notice;
    notice.beginObject().key("message").string(batch.notice).endObject();
    appendEvent(out, "notice", notice);
    return out;
  }
  JsonWriter tree;
  tree.beginArray();
  for (const Change& c : batch.changes) {
    tree.beginObject().key("kind").string(kindName(c.kind)).key("path").string(toPageForm(c.path));
    tree.key("from").string(toPageForm(c.from)).key("dir").boolean(c.dir).endObject();
  }
  tree.endArray();
  appendEvent(out, "tree", tree);
  for (const FileState& f : batch.files) {
    JsonWriter file;
    file.beginObject().key("path").string(toPageForm(f.path)).key("version").string(f.version);
    file.key("deleted").boolean(f.deleted).endObject();
    appendEvent(out, "file", file);
  }
  return out;
}

// The events of one follower as a body that never ends by itself. A read
// gives the next batch, or the keep-alive comment when there is none: the
// listener reads when the follower wakes it, or once the keep-alive
// interval has passed in silence.
class EventBody : public BodySource {
 public:
  EventBody(std::shared_ptr<FeedFollower> follower, std::chrono::milliseconds keepAlive)
      : follower_(std::move(follower)), keepAlive_(keepAlive) {}

  std::uint64_t size() const override { return 0; }
  bool openEnded() const override { return true; }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (sent_ == pending_.size()) {
      pending_.clear();
      sent_ = 0;
      FeedBatch batch;
      switch (follower_->next(batch)) {
        case FeedFollower::Next::ended:
          return std::size_t{0};
        case FeedFollower::Next::idle:
          pending_ = ": keep-alive\n\n";
          break;
        case FeedFollower::Next::batch:
          pending_ = batchText(batch);
          break;
      }
    }
    const std::size_t piece = std::min(n, pending_.size() - sent_);
    std::memcpy(buf, pending_.data() + sent_, piece);
    sent_ += piece;
    return piece;
  }

  void whenReady(std::function<void()> wake) override {
    // The rest of a batch larger than one read is ready already.
    if (sent_ < pending_.size()) return wake();
    follower_->whenReady(std::move(wake));
  }

  std::chrono::milliseconds quietLimit() const override { return keepAlive_; }

  void interrupt() override { follower_->end(); }

 private:
  std::shared_ptr<FeedFollower> follower_;
  const std::chrono::milliseconds keepAlive_;
  std::string pending_;
  std::size_t sent_ = 0;
};

// 15 s; TARNWICK_KEEPALIVE_MS sets another interval, so that tests need not
// wait that long.
std::chrono::milliseconds keepAliveInterval() {
  static const std::chrono::milliseconds interval = [] {
    const char* set = std::getenv("TARNWICK_KEEPALIVE_MS");
    const long ms = set ? std::strtol(set, nullptr, 10) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(15000);
  }();
  return interval;
}

}  // namespace

Reply handleEventStream(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    Reply reply;
    reply.status = 405;
    return reply;
  }
  Reply reply;
  reply.set("Content-Type", "text/event-stream");
  reply.set("Cache-Control", "no-store");
  reply.source = std::make_shared<EventBody>(changeFeed().follow(), keepAliveInterval());
  return reply;
}

}  // namespace twk
