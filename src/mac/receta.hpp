// The registry recipe applied once to every new Wine prefix: values that make
// the game behave under the Mac driver. Applied with "wine reg add".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace taleno {

struct RecetaValue {
  std::string key;   // full registry key, parts joined by backslashes
  std::string name;  // value name
  std::string text;  // REG_SZ data
};

// The recipe for the game whose program lies at `play_path` (relative to the
// client folder): the key names the program's file name alone.
std::vector<RecetaValue> receta(std::string_view play_path);

// The arguments of "wine reg add" that write `value`.
std::vector<std::string> reg_add_args(const RecetaValue& value);

}  // namespace taleno
