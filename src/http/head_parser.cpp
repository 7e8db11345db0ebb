// libcurl's header and body callbacks: they rebuild the final answer's head
// from the header lines (one block per redirect or interim answer) and keep
// the body bytes until the caller pulls them.
#include <algorithm>

#include "http/curl_state.hpp"

namespace taleno::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Content-Length as a plain decimal number; anything else is no length.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The status line "HTTP/1.1 206 Partial Content" starts a new block.
void start_block(Transfer::State& s, std::string_view line) {
  s.response.headers.clear();
  s.response.content_length.reset();
  s.block_has_location = false;
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
  int code = 0;
  size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
  s.response.status = code;
  s.response.reason = std::string(trim(rest.substr(i)));
}

// The final answer's head is complete: take its body length and address.
void finish_head(Transfer::State& s) {
  const auto te = s.response.header("Transfer-Encoding");
  const bool chunked = te && te->find("chunked") != std::string_view::npos;
  const auto cl = s.response.header("Content-Length");
  if (!chunked && cl) s.response.content_length = parse_length(*cl);
  char* url = nullptr;
  if (curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) s.response.url = url;
  if (s.decode_content) {
    if (auto ce = s.response.header("Content-Encoding")) s.undecoded_encoding = undecodable_coding(*ce);
  }
  s.head_ready = true;
}

// The blank line ends a block: it is the final head unless libcurl goes on
// (an interim 1xx answer, or a redirect that it follows). False stops the
// transfer: a redirect to an address the client may not ask.
bool end_block(Transfer::State& s) {
  const int code = s.response.status;
  if (code >= 100 && code < 200) return true;
  if (code >= 300 && code < 400 && code != 304 && s.block_has_location)
    return redirect_allowed(s, s.response.header("Location").value_or(""));
  finish_head(s);
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

size_t on_header_line(char* data, size_t size, size_t n, void* user) {
  auto& s = *static_cast<Transfer::State*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  s.last_bytes = std::chrono::steady_clock::now();
  if (s.head_ready) return len;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    start_block(s, line);
  } else if (trim(line).empty()) {
    if (!end_block(s)) return 0;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    Header h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
    if (std::ranges::equal(h.name, std::string_view("location"),
                           [](char a, char b) { return (a | 0x20) == b; }))
      s.block_has_location = true;
    s.response.headers.push_back(std::move(h));
  }
  return len;
}

std::string undecodable_coding(std::string_view content_encoding) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const int features = info ? info->features : 0;
  std::size_t start = 0;
  while (start <= content_encoding.size()) {
    std::size_t comma = content_encoding.find(',', start);
    if (comma == std::string_view::npos) comma = content_encoding.size();
    const std::string coding = lower(trim(content_encoding.substr(start, comma - start)));
    start = comma + 1;
    if (coding.empty() || coding == "identity") continue;
    const bool zlib = (features & CURL_VERSION_LIBZ) && (coding == "gzip" || coding == "x-gzip" || coding == "deflate");
    const bool brotli = (features & CURL_VERSION_BROTLI) && coding == "br";
    const bool zstd = (features & CURL_VERSION_ZSTD) && coding == "zstd";
    if (!zlib && !brotli && !zstd) return coding;
  }
  return {};
}

size_t on_body_data(char* data, size_t size, size_t n, void* user) {
  // Bounds what waits in memory: libcurl reads many buffers in one go on a
  // fast connection. Pausing makes it keep this piece until the caller has
  // taken what is pending (Transfer::next_chunk resumes it).
  constexpr size_t kPendingCap = 1024 * 1024;
  auto& s = *static_cast<Transfer::State*>(user);
  if (!s.head_ready) finish_head(s);
  const size_t len = size * n;
  s.last_bytes = std::chrono::steady_clock::now();
  if (!s.pending.empty() && s.pending.size() + len > kPendingCap) {
    s.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  s.pending.append(data, len);
  return len;
}

}  // namespace taleno::http
