// The bridge between the page's script and the window's bindings: the
// message a call sends, the checks its arguments pass before the binding
// runs, and the script that settles the call's promise. The window host only
// carries the messages and runs the settlement scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace twk {

// The page side of the bridge (bridge.js), built into the executable.
std::string_view bridgeScript();

// The origin of an address: "scheme://host:port", without path, query or
// fragment; "" when it has no scheme.
std::string_view urlOrigin(std::string_view url);

// What a binding gives back: the value its promise resolves with, or the
// message it is rejected with.
using BindingResult = Result<nlohmann::json>;

// How a page value becomes a binding's parameter: the JSON kind it must be.
template <class T>
struct BridgeParam;

template <>
struct BridgeParam<std::string> {
  static constexpr const char* kind = "un texto";
  static bool fits(const nlohmann::json& v) { return v.is_string(); }
  static std::string get(const nlohmann::json& v) { return v.get<std::string>(); }
};

template <>
struct BridgeParam<bool> {
  static constexpr const char* kind = "un booleano";
  static bool fits(const nlohmann::json& v) { return v.is_boolean(); }
  static bool get(const nlohmann::json& v) { return v.get<bool>(); }
};

class Bridge {
 public:
  // Serves the documents of `pageURL`'s origin only, so a site the view may
  // have been led to can never reach the bindings.
  explicit Bridge(std::string_view pageURL) : origin_(urlOrigin(pageURL)) {}

  // Makes `fn` callable from the page as the global function `name`. Its
  // parameters are texts (std::string) and booleans; it returns nothing, a
  // value, or a Result whose error rejects the call.
  template <class Fn>
  void bind(std::string name, Fn fn) {
    add(std::move(name), std::function(std::move(fn)));
  }

  // The script that defines every bound name in a document before the
  // document's own scripts run.
  std::string userScript() const;

  // Returns the script that asks the page for the value of its global
  // function `name`, called without arguments (a promise it returns is
  // waited for). The answer comes back as a message through `receive`, which
  // hands `answered` the value, or the page's reason for giving none.
  std::string ask(std::string_view name, std::function<void(BindingResult)> answered);

  // Runs the call a page message asks for ({"id", "name", "args"}) and
  // returns the script that settles its promise. A message that is not a
  // call (not JSON, no numeric id) gets "": there is no promise to settle.
  // The binding runs only when the name is bound and every argument fits.
  std::string call(std::string_view message) const;

  // Takes a message from the document at `senderURL` and runs calls, and
  // answers to `ask`, one at a time, in order of arrival: a message that
  // comes while one is still being handled (a modal dialog turns the event
  // loop inside it) waits for it to return. A message from another origin
  // than the page's is dropped unread. `deliver` gets each settlement
  // script. UI thread only.
  void receive(std::string message, std::string_view senderURL,
               const std::function<void(std::string)>& deliver);

 private:
  using Run = std::function<BindingResult(const nlohmann::json& args)>;
  struct Binding {
    std::string name;
    Run run;
  };

  template <class R, class... Args>
  void add(std::string name, std::function<R(Args...)> fn) {
    Run run = [name, fn = std::move(fn)](const nlohmann::json& args) -> BindingResult {
      std::string wrong =
          checkArgs<std::decay_t<Args>...>(name, args, std::index_sequence_for<Args...>{});
      if (!wrong.empty()) return fail(wrong);
      return invoke(fn, args, std::index_sequence_for<Args...>{});
    };
    bindings_.push_back({std::move(name), std::move(run)});
  }

  // The reason the arguments do not fit the parameters, or "".
  template <class... Params, std::size_t... I>
  static std::string checkArgs(const std::string& name, const nlohmann::json& args,
                               std::index_sequence<I...>) {
    if (args.size() != sizeof...(Params)) return wrongCount(name, sizeof...(Params), args.size());
    // A leading entry keeps the arrays non-empty for bindings without parameters.
    const bool fits[] = {true, BridgeParam<Params>::fits(args[I])...};
    const char* kinds[] = {"", BridgeParam<Params>::kind...};
    for (std::size_t i = 1; i <= sizeof...(Params); ++i) {
      if (!fits[i]) return wrongKind(name, i, kinds[i]);
    }
    return "";
  }

  template <class R, class... Args, std::size_t... I>
  static BindingResult invoke(const std::function<R(Args...)>& fn, const nlohmann::json& args,
                              std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      fn(BridgeParam<std::decay_t<Args>>::get(args[I])...);
      return nlohmann::json(nullptr);
    } else {
      return toResult(fn(BridgeParam<std::decay_t<Args>>::get(args[I])...));
    }
  }

  static BindingResult toResult(Result<void> result) {
    if (!result) return std::move(result).takeError();
    return nlohmann::json(nullptr);
  }
  template <class T>
  static BindingResult toResult(Result<T> result) {
    if (!result) return std::move(result).takeError();
    return nlohmann::json(std::move(*result));
  }
  template <class T>
  static BindingResult toResult(T value) {
    return nlohmann::json(std::move(value));
  }

  std::string run(const nlohmann::json& message) const;
  void answer(const nlohmann::json& message);

  static std::string wrongCount(const std::string& name, std::size_t want, std::size_t got);
  static std::string wrongKind(const std::string& name, std::size_t position, const char* kind);

  std::string origin_;
  std::vector<Binding> bindings_;
  std::deque<std::string> waiting_;
  std::map<std::int64_t, std::function<void(BindingResult)>> asked_;
  std::int64_t lastAsk_ = 0;
  bool running_ = false;
};

}  // namespace twk
