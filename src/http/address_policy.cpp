// Which addresses a client may ask: its Schemes, on the address given and on
// every hop of a redirect.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "http/client.hpp"
#include "http/curl_state.hpp"

namespace taleno::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A numeric address of this machine: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool is_loopback_ip(std::string_view text) {
  std::string ip(text);
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

HttpError refusal(std::string_view url) {
  HttpError e;
  e.kind = HttpError::Kind::request;
  e.message = fmt::format("error sending request for url ({})", url);
  e.detail = not_https_text(url);
  return e;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Scheme and host as libcurl reads the address; nothing when it does not parse.
std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    *out = lower(value);
    curl_free(value);
  }
  return parts;
}

}  // namespace

std::string not_https_text(std::string_view url) { return fmt::format("la direccion {} no es HTTPS", url); }

HttpResult<void> check_address(std::string_view url, Schemes schemes) {
  if (schemes == Schemes::http_and_https) return {};
  std::optional<UrlParts> parts = url_parts(url);
  if (!parts) return std::unexpected(refusal(url));
  if (parts->scheme == "https") return {};
  const bool loopback_host = parts->host == "localhost" || is_loopback_ip(parts->host);
  if (schemes == Schemes::https_and_loopback_http && parts->scheme == "http" && loopback_host) return {};
  return std::unexpected(refusal(url));
}

bool redirect_allowed(Transfer::State& s, std::string_view location) {
  const Schemes schemes = s.shared->options.schemes;
  if (schemes == Schemes::http_and_https) return true;
  char* hop = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &hop);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  const std::string base = hop ? hop : s.url, target(location);
  std::string resolved = target;
  // Resolved as libcurl resolves it to follow it; any scheme is read, so that
  // the refusal can name it.
  if (handle && curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_URL, target.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      resolved = full;
      curl_free(full);
    }
  }
  if (check_address(resolved, schemes)) return true;
  s.refused_url = resolved;
  return false;
}

int on_before_request(void* user, char* primary_ip, char*, int, int) {
  auto& s = *static_cast<Transfer::State*>(user);
  const Schemes schemes = s.shared->options.schemes;
  if (schemes == Schemes::http_and_https) return CURL_PREREQFUNC_OK;
  char* url = nullptr;
  curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &url);
  const std::string hop = url ? url : s.url;
  std::optional<UrlParts> parts = url_parts(hop);
  // The address's own host decides (a proxy on this machine is no loopback
  // server); plain HTTP must also stay on this machine to its first stop.
  const bool allowed = check_address(hop, schemes).has_value();
  const bool https = parts && parts->scheme == "https";
  const bool stays_here = primary_ip && is_loopback_ip(primary_ip);
  if (allowed && (https || stays_here)) return CURL_PREREQFUNC_OK;
  s.refused_url = hop;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace taleno::http
