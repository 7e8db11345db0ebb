/*
 * Reads decimal numbers from an answer's headers and turns a byte count and a duration into a
 * rate. Each header reader first refuses values holding control bytes or bytes above 126 (tabs
 * allowed), then cuts the number out and hands it to parse_plain_u64, which keeps the digit and
 * overflow rules.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "descarga/download.hpp"
#include "descarga/range_total.hpp"

namespace taleno {
namespace {

bool visible_or_tab(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_plain_u64(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so n * 10 + d cannot wrap: with n = 1844674407370955161, d = 5
    // gives 18446744073709551615, while d = 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> parse_header_u64(const http::Response& response, std::string_view name) {
  auto value = response.header(name);
  if (!value || !visible_or_tab(*value)) return std::nullopt;
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return parse_plain_u64(v);
}

std::optional<std::uint64_t> content_range_total(const http::Response& response) {
  auto value = response.header("Content-Range");
  if (!value || !visible_or_tab(*value)) return std::nullopt;
  std::string_view v = *value;
  if (size_t slash = v.rfind('/'); slash != std::string_view::npos) v = v.substr(slash + 1);
  return parse_plain_u64(v);
}

std::optional<std::uint64_t> content_range_first(const http::Response& response) {
  auto value = response.header("Content-Range");
  if (!value || !visible_or_tab(*value)) return std::nullopt;
  std::string_view v = *value;
  // The range unit is case-insensitive.
  constexpr std::string_view kUnit = "bytes ";
  // Each byte is compared with bit 0x20 set, which folds ASCII capitals, so "BYTES " also matches.
  if (v.size() < kUnit.size() ||
      !std::ranges::equal(v.substr(0, kUnit.size()), kUnit, [](char a, char b) { return (a | 0x20) == b; }))
    return std::nullopt;
  v.remove_prefix(kUnit.size());
  while (v.starts_with(' ')) v.remove_prefix(1);
  size_t dash = v.find('-');
  // A '+' is refused here though parse_plain_u64 would accept it; for "bytes 100-199/1000" the
  // result is 100.
  if (dash == std::string_view::npos || v.starts_with('+')) return std::nullopt;
  return parse_plain_u64(v.substr(0, dash));
}

std::uint64_t transfer_rate(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  // Whole seconds and the remainder are converted separately. A negative duration gives a negative
  // rate and 0 bytes over no time gives NaN, both 0; bytes over zero time give infinity, which
  // meets the 2^64 bound. 1000 bytes over 1.5 s give 666.
  const double seconds = static_cast<double>(elapsed.count() / 1'000'000'000) +
                         static_cast<double>(elapsed.count() % 1'000'000'000) / 1e9;
  const double rate = static_cast<double>(bytes) / seconds;
  if (std::isnan(rate) || rate <= 0) return 0;
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace taleno
