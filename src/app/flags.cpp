#include "app/flags.h"

#include <optional>
#include <string_view>

namespace twk {

namespace {

struct FlagInfo {
  std::string_view name;
  std::string_view type;  // "" for booleans
  std::string_view usage;
  std::string_view shownDefault;  // "" when the default is the zero value
};

// Listed in name order, the order the usage text shows them in.
constexpr FlagInfo kFlags[] = {
    {"browser", "", "usar el navegador en lugar de la ventana de la aplicación", ""},
    {"no-browser", "",
     "no abrir el navegador automáticamente (con -browser, o si la ventana no se abre)", ""},
    {"port", "int", "puerto HTTP (si está ocupado se usa uno libre)", "8090"},
};

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

enum class IntError { none, syntax, range };

// An integer with an optional sign and a 0x, 0o, 0b or leading-0 base prefix.
IntError parseInt(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    s.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }
  if (s.empty()) return IntError::syntax;
  unsigned __int128 value = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return IntError::syntax;
    value = value * base + d;
    if (value > (static_cast<unsigned __int128>(1) << 64))
      value = static_cast<unsigned __int128>(1) << 64;
  }
  unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  if (value > limit) return IntError::range;
  out = negative ? static_cast<std::int64_t>(-value) : static_cast<std::int64_t>(value);
  return IntError::none;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string flagUsage() {
  std::string out = "Usage of tarnwick:\n";
  for (const auto& f : kFlags) {
    out += "  -";
    out += f.name;
    if (!f.type.empty()) {
      out += ' ';
      out += f.type;
    }
    out += "\n    \t";
    out += f.usage;
    if (!f.shownDefault.empty()) {
      out += " (default ";
      out += f.shownDefault;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse result;
  Flags& flags = result.flags;
  auto error = [&](std::string message) {
    result.outcome = FlagParse::Outcome::error;
    result.error = std::move(message);
    return result;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return error("bad flag syntax: " + std::string(s));
    }
    ++i;
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "browser" || name == "no-browser") {
      bool& target = name == "browser" ? flags.browser : flags.noBrowser;
      if (!value) {
        target = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return error("invalid boolean value " + quoted(*value) + " for -" + std::string(name) +
                     ": parse error");
      }
      target = *b;
    } else if (name == "port") {
      if (!value && i < args.size()) value = args[i++];
      if (!value) return error("flag needs an argument: -port");
      switch (parseInt(*value, flags.port)) {
        case IntError::none:
          break;
        case IntError::syntax:
          return error("invalid value " + quoted(*value) + " for flag -port: parse error");
        case IntError::range:
          return error("invalid value " + quoted(*value) + " for flag -port: value out of range");
      }
    } else if (name == "h" || name == "help") {
      result.outcome = FlagParse::Outcome::help;
      return result;
    } else {
      return error("flag provided but not defined: -" + std::string(name));
    }
  }
  flags.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

}  // namespace twk
