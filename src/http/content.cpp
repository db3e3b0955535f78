// Serving content as a file server does: byte ranges, conditional requests
// and the dates they compare.
#include "http/content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/calendar.h"
#include "platform/random.h"
#include "platform/text.h"

namespace twk {

// --- dates --------------------------------------------------------------

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string httpDate(std::time_t t) {
  const std::tm tm = utcCalendar(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// Accepts the three date forms HTTP/1.1 allows.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  std::string s(text);
  char wday[16] = {}, mon[4] = {}, zone[4] = {};
  std::tm tm{};
  int n = 0;
  bool ok = std::sscanf(s.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", wday, &tm.tm_mday, mon,
                        &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone, &n) == 8 ||
            std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", wday, &tm.tm_mday,
                        mon, &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone, &n) == 8;
  if (ok) {
    if (std::strcmp(zone, "GMT") != 0) return std::nullopt;
    if (tm.tm_year < 100) tm.tm_year += tm.tm_year < 70 ? 2000 : 1900;
  } else if (std::sscanf(s.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", wday, mon, &tm.tm_mday,
                         &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tm.tm_year, &n) != 7) {
    return std::nullopt;
  }
  if (static_cast<std::size_t>(n) != s.size()) return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(mon, kMonths[i]) == 0) month = i;
  }
  if (month < 0) return std::nullopt;
  tm.tm_mon = month;
  tm.tm_year -= 1900;
  return fromUtcCalendar(tm);
}

// --- conditions ---------------------------------------------------------

enum class Cond { none, pass, fail };

// Without entity tags only "*" can match an If-Match or If-None-Match list.
bool listHasStar(std::string_view v) {
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t comma = v.find(',', start);
    std::string_view item = v.substr(start, comma - start);
    if (trimBlanks(item) == "*") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

Cond ifMatch(const Request& r) {
  auto v = r.header("If-Match");
  if (!v) return Cond::none;
  return listHasStar(*v) ? Cond::pass : Cond::fail;
}

Cond ifUnmodifiedSince(const Request& r, std::optional<std::time_t> mod) {
  auto v = r.header("If-Unmodified-Since");
  if (!v || !mod) return Cond::none;
  auto t = parseHttpDate(*v);
  if (!t) return Cond::none;
  return *mod <= *t ? Cond::pass : Cond::fail;
}

Cond ifNoneMatch(const Request& r) {
  auto v = r.header("If-None-Match");
  if (!v) return Cond::none;
  return listHasStar(*v) ? Cond::fail : Cond::pass;
}

Cond ifModifiedSince(const Request& r, std::optional<std::time_t> mod) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::none;
  auto v = r.header("If-Modified-Since");
  if (!v || !mod) return Cond::none;
  auto t = parseHttpDate(*v);
  if (!t) return Cond::none;
  return *mod <= *t ? Cond::fail : Cond::pass;
}

// Whether a Range header still applies given If-Range.
bool rangeApplies(const Request& r, std::optional<std::time_t> mod) {
  auto v = r.header("If-Range");
  if (!v) return true;
  if (!v->empty() && (v->front() == '"' || v->substr(0, 2) == "W/")) return false;
  auto t = parseHttpDate(*v);
  return t && mod && *t == *mod;
}

// --- ranges -------------------------------------------------------------

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeError { none, invalid, noOverlap };

std::optional<std::int64_t> parseCount(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

enum class Spec { ok, outside, invalid };

// One "first-last" or "-suffix" item of a Range header.
Spec parseSpec(std::string_view spec, std::int64_t size, ByteRange& br) {
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return Spec::invalid;
  std::string_view first = trimBlanks(spec.substr(0, dash));
  std::string_view last = trimBlanks(spec.substr(dash + 1));
  if (first.empty()) {
    auto n = parseCount(last);
    if (!n) return Spec::invalid;
    // The last 0 bytes, or any bytes of nothing, are no bytes to send.
    if (*n == 0 || size == 0) return Spec::outside;
    br.length = std::min(*n, size);
    br.start = size - br.length;
    return Spec::ok;
  }
  auto start = parseCount(first);
  if (!start) return Spec::invalid;
  if (*start >= size) return Spec::outside;
  br.start = *start;
  if (last.empty()) {
    br.length = size - br.start;
    return Spec::ok;
  }
  auto end = parseCount(last);
  if (!end || *end < br.start) return Spec::invalid;
  br.length = std::min(*end, size - 1) - br.start + 1;
  return Spec::ok;
}

RangeError parseRanges(std::string_view header, std::int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return RangeError::invalid;
  bool outside = false;
  std::string_view rest = header.substr(prefix.size());
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view spec = trimBlanks(rest.substr(0, comma));
    if (!spec.empty()) {
      ByteRange br;
      switch (parseSpec(spec, size, br)) {
        case Spec::ok:
          out.push_back(br);
          break;
        case Spec::outside:
          outside = true;
          break;
        case Spec::invalid:
          return RangeError::invalid;
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (outside && out.empty()) return RangeError::noOverlap;
  return RangeError::none;
}

std::string contentRange(const ByteRange& br, std::int64_t size) {
  return "bytes " + std::to_string(br.start) + "-" + std::to_string(br.start + br.length - 1) +
         "/" + std::to_string(size);
}

Reply notModified(Reply r) {
  r.status = 304;
  std::erase_if(r.headers, [](const Header& h) {
    return equalFoldAscii(h.first, "Content-Type") || equalFoldAscii(h.first, "Content-Length");
  });
  r.body.clear();
  return r;
}

}  // namespace

namespace {

// What a reply sends of its content, in order: literal text (the parts'
// headers of a multiple-range reply), then `length` bytes of the content
// from `start`.
struct Piece {
  std::string text;
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Everything serveContent decides before reading a byte: the status, the
// headers and the pieces of the body. A reply that sends none of the content
// (a failed condition, a bad range) has no pieces, and its own body.
Reply planContent(const Request& r, std::string_view contentType,
                  std::optional<std::time_t> modTime, std::int64_t size,
                  std::vector<Piece>& pieces) {
  Reply reply;
  if (modTime && *modTime > 0) reply.set("Last-Modified", httpDate(*modTime));

  Cond c = ifMatch(r);
  if (c == Cond::none) c = ifUnmodifiedSince(r, modTime);
  if (c == Cond::fail) {
    reply.status = 412;
    return reply;
  }
  Cond none = ifNoneMatch(r);
  if (none == Cond::fail) {
    if (r.method == "GET" || r.method == "HEAD") return notModified(std::move(reply));
    reply.status = 412;
    return reply;
  }
  if (none == Cond::none && ifModifiedSince(r, modTime) == Cond::fail) {
    return notModified(std::move(reply));
  }

  reply.set("Content-Type", std::string(contentType));
  reply.set("Accept-Ranges", "bytes");
  const Piece whole{"", 0, size};
  auto rangeHeader = r.header("Range");
  if (!rangeHeader || !rangeApplies(r, modTime)) {
    pieces.push_back(whole);
    return reply;
  }
  std::vector<ByteRange> ranges;
  RangeError err = parseRanges(*rangeHeader, size, ranges);
  if (err != RangeError::none) {
    Reply bad = plainError(
        416, err == RangeError::noOverlap ? "invalid range: failed to overlap" : "invalid range");
    bad.set("Content-Range", "bytes */" + std::to_string(size));
    return bad;
  }
  std::int64_t total = 0;
  for (const auto& br : ranges) total += br.length;
  // A request for more bytes than the content has gets the whole content.
  if (ranges.empty() || total > size) {
    pieces.push_back(whole);
    return reply;
  }
  reply.status = 206;
  if (ranges.size() == 1) {
    reply.set("Content-Range", contentRange(ranges[0], size));
    pieces.push_back({"", ranges[0].start, ranges[0].length});
    return reply;
  }
  auto boundary = randomHex(30);
  if (!boundary) return plainError(500, boundary.error());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::string head = i == 0 ? "--" : "\r\n--";
    head += *boundary;
    head += "\r\nContent-Range: " + contentRange(ranges[i], size);
    head += "\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n";
    pieces.push_back({std::move(head), ranges[i].start, ranges[i].length});
  }
  pieces.push_back({"\r\n--" + *boundary + "--\r\n", 0, 0});
  reply.set("Content-Type", "multipart/byteranges; boundary=" + *boundary);
  return reply;
}

// Reads up to `n` bytes of the content from `offset` into `buf`; fewer
// only at its end.
using ContentReader =
    std::function<Result<std::size_t>(std::int64_t offset, char* buf, std::size_t n)>;

// The pieces of a reply read from their content as they are sent.
class ContentPieces : public BodySource {
 public:
  ContentPieces(ContentReader content, std::vector<Piece> pieces)
      : content_(std::move(content)), pieces_(std::move(pieces)) {
    for (const Piece& p : pieces_) size_ += p.text.size() + static_cast<std::uint64_t>(p.length);
  }

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t out = 0;
    while (out < n && next_ < pieces_.size()) {
      const Piece& piece = pieces_[next_];
      if (at_ < piece.text.size()) {
        const std::size_t k = std::min(n - out, piece.text.size() - at_);
        std::memcpy(buf + out, piece.text.data() + at_, k);
        at_ += k;
        out += k;
        continue;
      }
      const auto done = static_cast<std::int64_t>(at_ - piece.text.size());
      if (done < piece.length) {
        const auto want =
            std::min<std::int64_t>(static_cast<std::int64_t>(n - out), piece.length - done);
        auto got = content_(piece.start + done, buf + out, static_cast<std::size_t>(want));
        if (!got) return got;
        // A file that shrank since it was opened: what is left cannot come.
        if (*got == 0) return out;
        at_ += *got;
        out += *got;
        continue;
      }
      ++next_;
      at_ = 0;
    }
    return out;
  }

 private:
  ContentReader content_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  std::size_t next_ = 0;  // the piece being sent
  std::size_t at_ = 0;    // how much of it is sent, its text first
};

// Up to this size a file reply is read whole before it is sent: a small image
// costs less that way than a round of reads while it goes out.
constexpr std::uint64_t kReadWholeBelow = 256 * 1024;

}  // namespace

Reply serveContent(const Request& r, std::string_view contentType,
                   std::optional<std::time_t> modTime, std::string body) {
  std::vector<Piece> pieces;
  Reply reply =
      planContent(r, contentType, modTime, static_cast<std::int64_t>(body.size()), pieces);
  if (pieces.size() == 1 && pieces[0].length == static_cast<std::int64_t>(body.size())) {
    reply.body = std::move(body);
    return reply;
  }
  for (const Piece& p : pieces) {
    reply.body += p.text;
    reply.body.append(body, static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length));
  }
  return reply;
}

namespace {

Reply serveRead(const Request& r, std::string_view contentType, std::optional<std::time_t> modTime,
                std::int64_t size, ContentReader content) {
  std::vector<Piece> pieces;
  Reply reply = planContent(r, contentType, modTime, size, pieces);
  if (pieces.empty()) return reply;
  auto source = std::make_shared<ContentPieces>(std::move(content), std::move(pieces));
  if (source->size() > kReadWholeBelow) {
    reply.source = std::move(source);
    return reply;
  }
  reply.body.resize(static_cast<std::size_t>(source->size()));
  std::size_t length = 0;
  while (length < reply.body.size()) {
    auto n = source->read(reply.body.data() + length, reply.body.size() - length);
    if (!n) return plainError(500, n.error());
    if (*n == 0) break;
    length += *n;
  }
  reply.body.resize(length);
  return reply;
}

}  // namespace

Reply serveContent(const Request& r, std::string_view contentType,
                   std::shared_ptr<const ReadableFile> file) {
  const std::time_t modTime = file->modTime();
  const std::int64_t size = file->size();
  return serveRead(r, contentType, modTime, size,
                   [file = std::move(file)](std::int64_t offset, char* buf, std::size_t n) {
                     return file->readAt(offset, buf, n);
                   });
}

Reply serveLasting(const Request& r, std::string_view contentType, std::string_view bytes) {
  return serveRead(r, contentType, std::nullopt, static_cast<std::int64_t>(bytes.size()),
                   [bytes](std::int64_t offset, char* buf, std::size_t n) -> Result<std::size_t> {
                     const auto from = static_cast<std::size_t>(offset);
                     const std::size_t k =
                         from < bytes.size() ? std::min(n, bytes.size() - from) : 0;
                     std::memcpy(buf, bytes.data() + from, k);
                     return k;
                   });
}

}  // namespace twk
