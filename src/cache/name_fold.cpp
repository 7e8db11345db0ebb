#include "cache/name_fold.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace taleno {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` (valid UTF-8) through utf8proc with `options`.
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &out, static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (n == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
  // Valid input of a name's length fails no other way; kept unfolded if it did.
  if (n < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Canonical caseless form of valid UTF-8: NFD, case folded, NFD again (the
// first pass puts combining marks in order before a fold turns one of them,
// U+0345, into a letter).
std::string fold_valid(std::string_view text) {
  const std::string decomposed = mapped(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  return mapped(decomposed, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
}

}  // namespace

std::string fold_case(std::string_view name) {
  if (is_ascii(name)) {
    std::string folded(name);
    std::ranges::transform(folded, folded.begin(), lower_ascii);
    return folded;
  }
  std::string folded;
  folded.reserve(name.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  utf8proc_ssize_t run = 0;  // start of the valid stretch being read
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + at, size - at, &code);
    if (n > 0) {
      at += n;
      continue;
    }
    folded += fold_valid(name.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(at - run)));
    folded += name[static_cast<std::size_t>(at)];  // an invalid byte, kept
    run = ++at;
  }
  folded += fold_valid(name.substr(static_cast<std::size_t>(run)));
  return folded;
}

bool same_name_folded(std::string_view a, std::string_view b) { return a == b || fold_case(a) == fold_case(b); }

bool ends_with_folded(std::string_view name, std::string_view suffix) {
  return fold_case(name).ends_with(fold_case(suffix));
}

bool starts_with_folded(std::string_view name, std::string_view start) {
  const std::string folded = fold_case(name), head = fold_case(start);
  if (!folded.starts_with(head)) return false;
  // "e" does not start "é...", decomposed "e" and a combining accent.
  utf8proc_int32_t next = 0;
  const auto* rest = reinterpret_cast<const utf8proc_uint8_t*>(folded.data() + head.size());
  const auto left = static_cast<utf8proc_ssize_t>(folded.size() - head.size());
  return left == 0 || utf8proc_iterate(rest, left, &next) < 0 || utf8proc_get_property(next)->combining_class == 0;
}

bool has_extension_folded(const std::filesystem::path& path, std::string_view extension) {
  return same_name_folded(path.extension().native(), extension);
}

}  // namespace taleno
