/*
 * Builds the error for a body that cannot be decoded, turns an HttpError into the program's
 * general Error, and maps common HTTP status codes to their standard reason phrases.
 */
#include <fmt/format.h>

#include "http/client.hpp"

namespace taleno::http {

// The message names only the URL; `detail` is moved in and becomes the cause once to_error
// converts the error.
HttpError HttpError::decode(std::string_view url, std::string detail) {
  HttpError e;
  e.kind = Kind::decode;
  e.message = fmt::format("error decoding response body for url ({})", url);
  e.detail = std::move(detail);
  return e;
}

Error to_error(const HttpError& e) {
  Error out(e.message);
  // An empty detail adds no cause, so the Error then carries only the message.
  if (!e.detail.empty()) return std::move(out).caused_by(e.detail);
  return out;
}

std::string_view canonical_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed here, such as 418 or 599, give an empty view; error_for_status then shows
    // the bare number.
    default: return {};
  }
}

}  // namespace taleno::http
