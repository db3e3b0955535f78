#include "shell/internal_bridge.h"

namespace twk {

namespace {

using nlohmann::json;

// As JavaScript source: plain ASCII, so no byte of a file name can end the
// literal, and bytes that are not UTF-8 become U+FFFD instead of an error.
std::string scriptLiteral(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string settlement(const json& id, const BindingResult& reply) {
  std::string script = "window.__twkBridge.settle(" + scriptLiteral(id);
  script += reply ? ",true," + scriptLiteral(*reply) : ",false," + scriptLiteral(reply.error());
  return script + ");";
}

}  // namespace

std::string_view urlOrigin(std::string_view url) {
  auto authority = url.find("://");
  if (authority == std::string_view::npos) return "";
  auto end = url.find_first_of("/?#", authority + 3);
  return url.substr(0, end);
}

std::string Bridge::userScript() const {
  json names = json::array();
  for (const auto& b : bindings_) names.push_back(b.name);
  return std::string(bridgeScript()) + "\nwindow.__twkBridge.define(" + scriptLiteral(names) +
         ");\n";
}

std::string Bridge::ask(std::string_view name, std::function<void(BindingResult)> answered) {
  asked_[++lastAsk_] = std::move(answered);
  return "window.__twkBridge.ask(" + std::to_string(lastAsk_) + "," +
         scriptLiteral(std::string(name)) + ");";
}

std::string Bridge::call(std::string_view message) const {
  return run(json::parse(message, nullptr, false));
}

std::string Bridge::run(const json& m) const {
  if (!m.is_object()) return "";
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_integer()) return "";

  std::string name = m.value("name", json()).is_string() ? m["name"].get<std::string>() : "";
  const Binding* binding = nullptr;
  for (const auto& b : bindings_) {
    if (b.name == name) binding = &b;
  }
  if (!binding) return settlement(*id, fail("función desconocida: " + name));
  auto args = m.find("args");
  if (args == m.end() || !args->is_array()) {
    return settlement(*id, fail(binding->name + ": faltan los argumentos"));
  }
  return settlement(*id, binding->run(*args));
}

void Bridge::receive(std::string message, std::string_view senderURL,
                     const std::function<void(std::string)>& deliver) {
  if (origin_.empty() || urlOrigin(senderURL) != origin_) return;
  waiting_.push_back(std::move(message));
  if (running_) return;
  running_ = true;
  while (!waiting_.empty()) {
    std::string next = std::move(waiting_.front());
    waiting_.pop_front();
    json m = json::parse(next, nullptr, false);
    if (m.is_object() && m.contains("answer")) {
      answer(m);
      continue;
    }
    std::string settle = run(m);
    if (!settle.empty()) deliver(std::move(settle));
  }
  running_ = false;
}

// {"answer": id, "ok": bool, "value": …}, each question answered once: a
// page that answers again, or of its own accord, reaches no one.
void Bridge::answer(const json& message) {
  const json& id = message["answer"];
  if (!id.is_number_integer()) return;
  auto asked = asked_.find(id.get<std::int64_t>());
  if (asked == asked_.end()) return;
  auto answered = std::move(asked->second);
  asked_.erase(asked);
  const json value = message.value("value", json());
  if (message.value("ok", false) == true) {
    answered(value);
  } else {
    answered(fail(value.is_string() ? value.get<std::string>() : "la página no respondió"));
  }
}

std::string Bridge::wrongCount(const std::string& name, std::size_t want, std::size_t got) {
  return name + ": se esperaban " + std::to_string(want) + " argumentos y llegaron " +
         std::to_string(got);
}

std::string Bridge::wrongKind(const std::string& name, std::size_t position, const char* kind) {
  return name + ": el argumento " + std::to_string(position) + " debe ser " + kind;
}

}  // namespace twk
