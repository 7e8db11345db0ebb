// Reads the override file's text into an Override: TOML syntax by toml++,
// the schema (known keys, exact types, ranges, the array forms) here.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/override.hpp"

namespace taleno {
namespace {

// A schema fault: its message and where in the file it lies.
struct Fault {
  // The position of the offending node or key. parse_override prints the file's line from it when
  // it has a known position, and otherwise falls back to the key path.
  std::string message;
  toml::source_region where;
  std::vector<std::string> path = {};  // keys from the top table down to the fault
};

// The result of every reader below. The Fault stays internal and becomes an Error only in
// parse_override, once the key path is complete.
template <class T>
using Checked = std::expected<T, Fault>;

// A TRY for Checked values, built on the GNU statement-expression extension. A failing reader's
// Fault is returned unchanged, so its position and key path survive; on success the expression
// yields the value.
#define CHECK(expr)                                               \
  __extension__({                                                 \
    auto&& checked_ = (expr);                                     \
    if (!checked_) return std::unexpected(std::move(checked_).error()); \
    std::move(checked_).value();                                  \
  })

// CHECK for the value of the member `key`, which the fault's key path gains.
#define CHECK_AT(expr, key)                                       \
  __extension__({                                                 \
    auto&& checked_ = (expr);                                     \
    if (!checked_) {                                              \
      Fault fault_ = std::move(checked_).error();                 \
      fault_.path.insert(fault_.path.begin(), std::string(key));  \
      return std::unexpected(std::move(fault_));                  \
    }                                                             \
    std::move(checked_).value();                                  \
  })

// Escapes only the quote, backslash, newline, carriage return and tab, and passes every other byte
// as it is. Example: a"b becomes "a\"b", with the outer quotes added.
std::string json_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// How an "invalid type" message names the value it found.
std::string found(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + json_quoted(n.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: {
      double d = n.as_floating_point()->get();
      std::string t = fmt::format("{}", d);
      // fmt prints a whole double such as 2.0 as "2", so ".0" is appended to keep it visibly a
      // float. Values with a fraction or an exponent, and inf or nan, are left as printed.
      if (std::isfinite(d) && t.find_first_of(".e") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
    case toml::node_type::boolean: return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables, and dates and times, which arrive as maps
  }
}

// Builds the common type fault at the node itself; callers add the key path through CHECK_AT.
// Example: `in_place = 1` gives "invalid type: integer `1`, expected a boolean".
std::unexpected<Fault> invalid_type(const toml::node& n, std::string_view expected) {
  return std::unexpected(Fault{fmt::format("invalid type: {}, expected {}", found(n), expected), n.source()});
}

Checked<std::string> read_string(const toml::node& n) {
  if (auto s = n.as_string()) return s->get();
  return invalid_type(n, "a string");
}

Checked<bool> read_bool(const toml::node& n) {
  if (auto b = n.as_boolean()) return b->get();
  return invalid_type(n, "a boolean");
}

Checked<std::uint32_t> read_u32(const toml::node& n) {
  auto i = n.as_integer();
  if (!i) return invalid_type(n, "u32");
  std::int64_t v = i->get();
  if (v < 0 || v > 0xFFFFFFFFll)
    return std::unexpected(Fault{fmt::format("invalid value: integer `{}`, expected u32", v), n.source()});
  return static_cast<std::uint32_t>(v);
}

// Every element must be a string, and the first one that is not ends the read. That fault goes
// through CHECK, so its path holds no element index. An empty array yields an empty list, not an
// absent field.
Checked<std::vector<std::string>> read_arguments(const toml::node& n) {
  auto arr = n.as_array();
  if (!arr) return invalid_type(n, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : *arr) out.push_back(CHECK(read_string(item)));
  return out;
}

// A table's members in the order they are written in the file, so that the
// first fault reported is the first one a reader of the file meets.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [k, v] : t) members.emplace_back(&k, &v);
  // Orders members by the key's start line, then by its column. stable_sort keeps the table's own
  // order for equal positions.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    auto pa = a.first->source().begin, pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return members;
}

// Every value must be a string. A value's fault gains its key at the front of the path, and the
// callers prepend theirs, so `A = 1` under [mac.entorno] reports `mac.entorno.A`.
Checked<std::vector<std::pair<std::string, std::string>>> read_entorno(const toml::node& n) {
  auto t = n.as_table();
  if (!t) return invalid_type(n, "a map");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [k, v] : in_file_order(*t)) out.emplace_back(std::string(k->str()), CHECK_AT(read_string(*v), k->str()));
  // Keys compared as byte strings: std::string's ordering is bytewise.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The fault points at the unknown key and starts its path with that key; the parent keys are
// prepended as it climbs. Example: "unknown field `pth`, expected one of `path`, `arguments`,
// `exit_on_success`".
std::unexpected<Fault> unknown_field(const toml::key& k, std::span<const std::string_view> fields) {
  std::string expected = "one of ";
  bool first = true;
  for (auto f : fields) {
    if (!first) expected += ", ";
    first = false;
    expected += fmt::format("`{}`", f);
  }
  return std::unexpected(
      Fault{fmt::format("unknown field `{}`, expected {}", k.str(), expected), k.source(), {std::string(k.str())}});
}

constexpr std::string_view kProgramFields[] = {"path", "arguments", "exit_on_success"};
constexpr std::string_view kMacFields[] = {"cliente_url", "graficos", "escritorio_virtual",
                                                                "x87",         "wine_debug", "entorno"};
constexpr std::string_view kTopFields[] = {
    "site_url",   "plist_url", "patch_url", "default_grf_name", "in_place", "check_integrity",
    "create_grf", "grf_version", "play",    "setup",            "mac"};

// The array form of a table: its values in key order, at least one for each key.
Checked<const toml::array*> array_form(const toml::node& n, std::string_view type, size_t keys) {
  // This is called only after is_array() has held, so arr is non-null. A shorter array is refused;
  // elements beyond `keys` are accepted, and the callers ignore them.
  auto arr = n.as_array();
  if (arr->size() < keys)
    return std::unexpected(
        Fault{fmt::format("invalid length {}, expected {} with {} elements", arr->size(), type, keys), n.source()});
  return arr;
}

Checked<ProgramOverride> read_program(const toml::node& n) {
  ProgramOverride p;
  // The array form sets all three fields in struct order (path, arguments, exit_on_success). The
  // table form sets only the keys it names.
  if (n.is_array()) {
    const toml::array& a = *CHECK(array_form(n, "struct ProgramOverride", 3));
    p.path = CHECK(read_string(a[0]));
    p.arguments = CHECK(read_arguments(a[1]));
    p.exit_on_success = CHECK(read_bool(a[2]));
    return p;
  }
  auto t = n.as_table();
  if (!t) return invalid_type(n, "struct ProgramOverride");
  // Faults are met in file order, so a bad value written before an unknown key is the one
  // reported.
  for (auto [k, v] : in_file_order(*t)) {
    std::string_view key = k->str();
    if (key == "path") p.path = CHECK_AT(read_string(*v), key);
    else if (key == "arguments") p.arguments = CHECK_AT(read_arguments(*v), key);
    else if (key == "exit_on_success") p.exit_on_success = CHECK_AT(read_bool(*v), key);
    else return unknown_field(*k, kProgramFields);
  }
  return p;
}

Checked<MacOverride> read_mac(const toml::node& n) {
  MacOverride m;
  if (n.is_array()) {
    // Six elements in the order cliente_url, graficos, escritorio_virtual, x87, wine_debug,
    // entorno. The last must be a table, which read_entorno reads.
    const toml::array& a = *CHECK(array_form(n, "struct MacOverride", 6));
    m.cliente_url = CHECK(read_string(a[0]));
    m.graficos = CHECK(read_string(a[1]));
    m.escritorio_virtual = CHECK(read_string(a[2]));
    m.x87 = CHECK(read_bool(a[3]));
    m.wine_debug = CHECK(read_string(a[4]));
    m.entorno = CHECK(read_entorno(a[5]));
    return m;
  }
  auto t = n.as_table();
  if (!t) return invalid_type(n, "struct MacOverride");
  for (auto [k, v] : in_file_order(*t)) {
    std::string_view key = k->str();
    if (key == "cliente_url") m.cliente_url = CHECK_AT(read_string(*v), key);
    else if (key == "graficos") m.graficos = CHECK_AT(read_string(*v), key);
    else if (key == "escritorio_virtual") m.escritorio_virtual = CHECK_AT(read_string(*v), key);
    else if (key == "x87") m.x87 = CHECK_AT(read_bool(*v), key);
    else if (key == "wine_debug") m.wine_debug = CHECK_AT(read_string(*v), key);
    else if (key == "entorno") m.entorno = CHECK_AT(read_entorno(*v), key);
    else return unknown_field(*k, kMacFields);
  }
  return m;
}

// Keys are matched by exact name. Any other key, including a misspelt one, rejects the whole file.
Checked<Override> read_top(const toml::table& t) {
  Override o;
  for (auto [k, v] : in_file_order(t)) {
    std::string_view key = k->str();
    if (key == "site_url") o.site_url = CHECK_AT(read_string(*v), key);
    else if (key == "plist_url") o.plist_url = CHECK_AT(read_string(*v), key);
    else if (key == "patch_url") o.patch_url = CHECK_AT(read_string(*v), key);
    else if (key == "default_grf_name") o.default_grf_name = CHECK_AT(read_string(*v), key);
    else if (key == "in_place") o.in_place = CHECK_AT(read_bool(*v), key);
    else if (key == "check_integrity") o.check_integrity = CHECK_AT(read_bool(*v), key);
    else if (key == "create_grf") o.create_grf = CHECK_AT(read_bool(*v), key);
    else if (key == "grf_version") o.grf_version = CHECK_AT(read_u32(*v), key);
    else if (key == "play") o.play = CHECK_AT(read_program(*v), key);
    else if (key == "setup") o.setup = CHECK_AT(read_program(*v), key);
    else if (key == "mac") o.mac = CHECK_AT(read_mac(*v), key);
    else return unknown_field(*k, kTopFields);
  }
  return o;
}

// "TOML parse error at line L, column C", the offending line with a marker
// under the fault, then the message.
std::string located(std::string_view text, const toml::source_region& where, std::string_view message) {
  // Finds the fault's 1-based line by skipping line_no - 1 newlines. A line past the end of the
  // text prints as empty.
  auto line_no = where.begin.line, col = where.begin.column;
  std::string_view line = text;
  for (toml::source_index i = 1; i < line_no; ++i) {
    auto nl = line.find('\n');
    line = nl == std::string_view::npos ? std::string_view{} : line.substr(nl + 1);
  }
  line = line.substr(0, line.find('\n'));
  // A CRLF file leaves a carriage return before each newline. It is dropped so the printed line
  // does not end in a stray \r.
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t width = 1;
  // The marker spans the region when the region ends later on the same line, and is otherwise one
  // caret. Example: columns 5 to 9 give "^^^^" under columns 5 to 8.
  if (where.end.line == line_no && where.end.column > col) width = where.end.column - col;
  std::string gutter(std::to_string(line_no).size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", line_no, col, gutter,
                     line_no, line, gutter, std::string(col > 0 ? col - 1 : 0, ' '), std::string(width, '^'),
                     message);
}

}  // namespace

// Syntax faults and schema faults both come back as a single Error holding the formatted text.
// Reading stops at the first fault of either kind.
Result<Override> parse_override(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // toml++ reports syntax faults only by throwing; they end here.
    return std::unexpected(Error(located(text, e.source(), e.description())));
  }
  auto o = read_top(doc);
  if (!o) {
    const Fault& f = o.error();
    // A fault with a position is shown with its file line. Otherwise the message is followed by
    // the dotted key path, as in "...\nin `play.path`".
    if (f.where.begin) return std::unexpected(Error(located(text, f.where, f.message)));
    std::string path;
    for (const auto& k : f.path) path += (path.empty() ? "" : ".") + k;
    return std::unexpected(Error(fmt::format("{}\nin `{}`", f.message, path)));
  }
  return std::move(*o);
}

}  // namespace taleno
