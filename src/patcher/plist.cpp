#include "patcher/plist.hpp"

#include "descarga/decimal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace taleno {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the valid UTF-8 sequence at the start of `s`, or of its longest
// valid beginning (negated) when it is cut off or broken.
int utf8_sequence(std::string_view s) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    const auto at = static_cast<size_t>(k);
    if (at >= s.size()) return -k;
    const unsigned char c = b(at);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return -k;
  }
  return len;
}

// Decodes the code point at `i` and moves `i` past it; a byte that starts
// no valid sequence is taken alone (and is not white space).
char32_t next_code_point(std::string_view s, size_t& i) {
  const int len = utf8_sequence(s.substr(i));
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len <= 1) {
    i += 1;
    return len == 1 ? b0 : 0xFFFD;
  }
  char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < static_cast<size_t>(len); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return c;
}

// The words of a line, split at runs of white space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    const size_t at = i;
    if (is_white_space(next_code_point(line, i))) {
      if (start != std::string_view::npos) out.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// The name also names a part file in the client folder: it must stay there.
bool is_plain_file_name(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_sequence(bytes.substr(i));
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::optional<PatchEntry> parse_patch_list_line(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.size() < 2) return std::nullopt;
  auto index = parse_plain_u64(w[0]);
  if (!index || !is_plain_file_name(w[1])) return std::nullopt;
  return PatchEntry{std::string(w[1]), *index};
}

std::vector<PatchEntry> parse_patch_list(std::string_view text) {
  std::vector<PatchEntry> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto e = parse_patch_list_line(line)) out.push_back(std::move(*e));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::ranges::stable_sort(out, {}, &PatchEntry::index);
  return out;
}

std::vector<PatchEntry> pending_patches(const std::vector<PatchEntry>& list, std::uint64_t last_patch_index) {
  std::vector<PatchEntry> out;
  std::ranges::copy_if(list, std::back_inserter(out),
                       [last_patch_index](const PatchEntry& e) { return e.index > last_patch_index; });
  return out;
}

Result<std::vector<PatchEntry>> fetch_patch_list(const http::Client& client, std::string_view plist_url,
                                                 std::uint64_t max_size) {
  http::Request request;
  request.url = std::string(plist_url);
  // A server (or a cache before it) may compress the list whatever was asked:
  // libcurl undoes what it knows, and a list it cannot undo is refused
  // rather than read as text with no line.
  request.decode_content = true;
  auto sent = client.send(request);
  if (!sent) return std::unexpected(Error(fmt::format("No se pudo pedir {}", plist_url)).caused_by(to_error(sent.error())));
  TRY_CTX(sent->error_for_status(), "El servidor de parches respondio con error");
  auto body = sent->read_all(max_size);
  if (!body && body.error().too_large)
    return std::unexpected(
        Error(fmt::format("La lista de parches es demasiado grande: pasa de los {} bytes admitidos", max_size))
            .caused_by(to_error(body.error())));
  if (!body) return std::unexpected(Error("La lista de parches no es texto").caused_by(to_error(body.error())));
  return parse_patch_list(utf8_lossy(*body));
}

}  // namespace taleno
