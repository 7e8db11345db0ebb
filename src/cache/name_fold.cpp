#include "cache/name_fold.hpp"

#include <algorithm>

namespace taleno {
namespace {

char fold_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string fold_case(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), fold_byte);
  return folded;
}

bool same_name_folded(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return fold_byte(x) == fold_byte(y); });
}

bool has_extension_folded(const std::filesystem::path& path, std::string_view extension) {
  return same_name_folded(path.extension().native(), extension);
}

}  // namespace taleno
