/*
 * Turns the page's file-panel options JSON into FileDialogOptions, checking each value's type. The
 * first mismatch is reported as the command's argument error. Absent or null keys keep their
 * defaults.
 */
#include "main/file_dialog_options.hpp"

#include "main/invoke_args.hpp"

namespace taleno::shell {

namespace {

using nlohmann::json;

Result<FileFilter> filter_from_json(const json& f, std::string_view command) {
  // A filter that is not an object fails with the key "filters" named, because it sits inside that
  // array.
  if (!f.is_object()) return std::unexpected(invalid_args("filters", command, type_mismatch(f, "a map")));
  FileFilter filter;
  filter.name = TRY(optional_string_arg(f, "name", command)).value_or("");
  // A missing or null extensions list leaves the filter with no extensions; every element that is
  // present must be a string.
  if (auto it = f.find("extensions"); it != f.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(invalid_args("extensions", command, type_mismatch(*it, "a sequence")));
    for (const json& e : *it) {
      if (!e.is_string()) return std::unexpected(invalid_args("extensions", command, type_mismatch(e, "a string")));
      filter.extensions.push_back(e.get<std::string>());
    }
  }
  return filter;
}

}  // namespace

Result<FileDialogOptions> FileDialogOptions::from_json(const json& o, std::string_view command) {
  if (!o.is_object()) return std::unexpected(invalid_args("options", command, type_mismatch(o, "a map")));
  FileDialogOptions out;
  out.title = TRY(optional_string_arg(o, "title", command)).value_or("");
  out.multiple = TRY(optional_bool_arg(o, "multiple", command)).value_or(false);
  out.directory = TRY(optional_bool_arg(o, "directory", command)).value_or(false);
  if (auto it = o.find("filters"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(invalid_args("filters", command, type_mismatch(*it, "a sequence")));
    // TRY stops at the first bad filter, so a single invalid entry fails the whole options object.
    for (const json& f : *it) out.filters.push_back(TRY(filter_from_json(f, command)));
  }
  return out;
}

}  // namespace taleno::shell
