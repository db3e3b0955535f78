// The print browser driven over its DevTools pipe: the page it prints, and
// the pass that lets it read there, reach it through that pipe alone.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "pdf/internal.h"
#include "platform/escapes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace twk {

namespace {

using nlohmann::json;

constexpr std::string_view kUnreadable = "el navegador no pudo leer la página de impresión";

// How long the diagrams and the code's colours may take; the page is printed
// as it is then.
constexpr int kDrawingMs = 10000;

// Whether `url` lies on the origin `origin` ("http://127.0.0.1:8090"), so
// the pass may go with a request for it. A document's images may come from
// other servers, which must never see it.
bool onOrigin(std::string_view url, std::string_view origin) {
  return url.size() > origin.size() && url.substr(0, origin.size()) == origin &&
         url[origin.size()] == '/';
}

// The member `name` of `object`; null when there is none.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// One conversation with the browser: each command numbered, its reply found
// by that number, and the events that come meanwhile handled as they come.
class Session {
 public:
  Session(PipedChild& browser, const PrintOrder& order) : browser_(browser), order_(order) {}

  // Sends `method` with `params`, to the page once one is attached, and
  // returns the reply's result. Fails with the browser's own error, or as
  // the conversation ended.
  Result<json> call(std::string_view method, json params) {
    const int id = ++lastId_;
    if (auto sent = send(id, method, std::move(params)); !sent) return std::move(sent).takeError();
    while (true) {
      auto message = next();
      if (!message) return std::move(message).takeError();
      if (message->value("id", 0) != id) {
        handleEvent(*message);
        continue;
      }
      if (auto error = message->find("error"); error != message->end()) {
        return fail(error->value("message", std::string("error del navegador")));
      }
      return message->value("result", json::object());
    }
  }

  void attach(std::string sessionId) { sessionId_ = std::move(sessionId); }

 private:
  Result<void> send(int id, std::string_view method, json params) {
    json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId_.empty()) command["sessionId"] = sessionId_;
    if (browser_.send(command.dump(), order_.deadline)) return {};
    return ended();
  }

  // The next message; fails once the time is up, the export is called off
  // or the browser has gone.
  Result<json> next() {
    Received got = browser_.receive(order_.deadline, order_.stop);
    switch (got.kind) {
      case Received::Kind::timedOut:
        return fail("tiempo agotado generando el PDF");
      case Received::Kind::stopped:
        return fail("exportación cancelada");
      case Received::Kind::ended:
        return ended();
      case Received::Kind::message:
        break;
    }
    json message = json::parse(got.message, nullptr, false);
    if (!message.is_object()) return fail("el navegador respondió algo ilegible");
    return message;
  }

  // Why the browser went: its exit status and what it wrote. One that only
  // closed its pipe gets a moment to end by itself.
  Error ended() {
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int code = browser_.finish(std::min(grace, order_.deadline));
    if (code == 0) return fail("el navegador no generó el PDF");
    std::string status =
        code < 0 ? "terminado por una señal" : "exit status " + std::to_string(code);
    auto log = readFile(order_.log);
    std::string_view said = log ? trimSpace(*log) : "";
    // Its last words tell most; a browser may have written pages before.
    constexpr std::size_t kLastWords = 2000;
    if (said.size() > kLastWords) said.remove_prefix(said.size() - kLastWords);
    return fail(status + ": " + std::string(said));
  }

  // Requests of the page wait for us: those to our server go on with the
  // pass, any other as it was.
  void handleEvent(const json& message) {
    if (message.value("method", "") != "Fetch.requestPaused") return;
    const json* params = member(message, "params");
    const json* request = params ? member(*params, "request") : nullptr;
    if (!request) return;
    json answer = {{"requestId", params->value("requestId", "")}};
    if (onOrigin(request->value("url", ""), order_.origin)) {
      json headers = json::array();
      if (const json* given = member(*request, "headers"); given && given->is_object()) {
        for (auto it = given->begin(); it != given->end(); ++it) {
          if (equalFoldAscii(it.key(), "Authorization")) continue;
          headers.push_back({{"name", it.key()}, {"value", *it}});
        }
      }
      headers.push_back({{"name", "Authorization"}, {"value", "Bearer " + order_.pass}});
      answer["headers"] = std::move(headers);
    }
    // Its reply tells nothing we act on; the page's load shows the outcome.
    (void)send(++lastId_, "Fetch.continueRequest", std::move(answer));
  }

  PipedChild& browser_;
  const PrintOrder& order_;
  std::string sessionId_;
  int lastId_ = 0;
};

// Settles once the page has loaded, drawn its diagrams and coloured its
// code (or the time for them is up): true when it is the print page, false
// for anything else, such as a refusal.
std::string readinessCheck() {
  const std::string ready = "window." + std::string(kPrintReady);
  return "new Promise((loaded) => document.readyState === \"complete\" ? loaded() : "
         "addEventListener(\"load\", loaded, {once: true})).then(() => " +
         ready + " ? Promise.race([" + ready + ", new Promise((late) => setTimeout(late, " +
         std::to_string(kDrawingMs) + "))]).then(() => true) : false)";
}

Result<std::string> printToPDF(Session& session) {
  json options = {{"printBackground", true},
                  {"preferCSSPageSize", true},
                  {"displayHeaderFooter", false},
                  {"generateDocumentOutline", true}};
  auto printed = session.call("Page.printToPDF", options);
  if (!printed) {
    // A browser that does not know the outline prints without bookmarks.
    options.erase("generateDocumentOutline");
    printed = session.call("Page.printToPDF", options);
  }
  if (!printed) return std::move(printed).takeError();
  std::string pdf;
  if (!base64Decode(printed->value("data", ""), pdf) || pdf.empty()) {
    return fail("el navegador no generó el PDF");
  }
  return pdf;
}

}  // namespace

Result<std::string> printThroughPipe(PipedChild& browser, const PrintOrder& order) {
  Session session(browser, order);
  auto target = session.call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return std::move(target).takeError();
  auto attached = session.call("Target.attachToTarget",
                               {{"targetId", target->value("targetId", "")}, {"flatten", true}});
  if (!attached) return std::move(attached).takeError();
  session.attach(attached->value("sessionId", ""));

  const json patterns = json::array({{{"urlPattern", order.origin + "/*"}}});
  auto fetching = session.call("Fetch.enable", {{"patterns", patterns}});
  if (!fetching) return std::move(fetching).takeError();
  auto navigated = session.call("Page.navigate", {{"url", order.url}});
  if (!navigated) return std::move(navigated).takeError();
  if (!navigated->value("errorText", "").empty()) return fail(std::string(kUnreadable));

  auto ready = session.call(
      "Runtime.evaluate",
      {{"expression", readinessCheck()}, {"awaitPromise", true}, {"returnByValue", true}});
  if (!ready) return std::move(ready).takeError();
  const json* result = member(*ready, "result");
  const json* value = result ? member(*result, "value") : nullptr;
  if (!value || *value != json(true)) return fail(std::string(kUnreadable));
  return printToPDF(session);
}

void closeBrowser(PipedChild& browser) {
  const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const json close = {{"id", 0}, {"method", "Browser.close"}};
  if (browser.send(close.dump(), grace)) browser.finish(grace);
}

}  // namespace twk
