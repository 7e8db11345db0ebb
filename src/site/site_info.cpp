/*
 * Builds the site's address and fetches it with a client made for this call. The body is then read
 * against the schema, and the document is answered rewritten. Each step's failure returns at once
 * with its own wrapping.
 */
#include "site/site_info.hpp"

#include "http/client.hpp"
#include "site/site_document.hpp"

namespace taleno::site {
namespace {

constexpr std::string_view kNotExpectedJson = "El sitio respondio algo que no es el JSON esperado";

}  // namespace

std::string site_address(std::string_view site_url) {
  while (!site_url.empty() && site_url.back() == '/') site_url.remove_suffix(1);
  return std::string(site_url) + "/api/launcher";
}

Result<std::string> site_info(const LauncherConfig& config, const SiteOptions& options) {
  const std::string address = site_address(config.site_url);

  http::ClientOptions client_options;
  client_options.user_agent = options.user_agent;
  client_options.timeout = options.timeout;
  // The overall time-out is the only limit of this request.
  client_options.connect_timeout = std::chrono::milliseconds(0);
  client_options.trust = http::Trust::builtin;
  http::Client client = TRY(http::Client::create(std::move(client_options)));

  http::Request request;
  request.url = address;
  request.decode_content = true;  // a compressed document is read as what it holds
  auto sent = client.send(request);
  // Only a missing answer carries the address; a failing status below comes back as the client's
  // error alone.
  if (!sent) return std::unexpected(Error("No se pudo pedir " + address).caused_by(to_error(sent.error())));
  http::Transfer transfer = std::move(*sent);
  TRY(transfer.error_for_status());

  auto body = transfer.read_all(options.max_body);
  if (!body) return std::unexpected(Error(std::string(kNotExpectedJson)).caused_by(to_error(body.error())));

  auto info = read_site_document(*body);
  if (!info) {
    // The reader's text becomes the client's decoding error for the response's URL, which then
    // takes the common outer message.
    auto decode = http::HttpError::decode(transfer.response().url, info.error().chain());
    return std::unexpected(Error(std::string(kNotExpectedJson)).caused_by(to_error(decode)));
  }
  return write_site_info(*info);
}

}  // namespace taleno::site
