// What the page asks of the file-open panel, read from its arguments.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace taleno::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  // {"title":..., "multiple":..., "directory":..., "filters":[{"name":...,"extensions":[...]}]};
  // every key is optional, a value of the wrong type is the argument error of `command`.
  static Result<FileDialogOptions> from_json(const nlohmann::json& options, std::string_view command);
};

}  // namespace taleno::shell
