/*
 * Builds the registry recipe from the program's file name and turns each value into "wine reg add"
 * arguments.
 */
#include "mac/receta.hpp"

#include "cache/path_text.hpp"
#include "mac/text.hpp"

namespace taleno {

std::vector<RecetaValue> receta(std::string_view play_path) {
  // A path with no usable last component keeps its whole text as the program name.
  std::string program = last_component(play_path).value_or(std::string(play_path));
  std::string key = "HKCU\\Software\\Wine\\AppDefaults\\" + lossy_utf8(program) + "\\Mac Driver";
  return {RecetaValue{std::move(key), "EditMenu", "disabled"}};
}

std::vector<std::string> reg_add_args(const RecetaValue& value) {
  return {"reg", "add", value.key, "/v", value.name, "/t", "REG_SZ", "/d", value.text, "/f"};
}

}  // namespace taleno
