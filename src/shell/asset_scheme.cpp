/*
 * Serves the embedded front end on the app's custom URI scheme: each request's path is looked up
 * in the asset table, and the decompressed file comes back with its MIME type, the content
 * security policy and a nosniff header, while an unreadable entry fails the request with an I/O
 * error. The scheme is registered as secure and CORS-enabled on the context's security manager.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "assets/asset_table.hpp"

namespace taleno::shell {

namespace {

// The GBytes free function for the body handed over in serve; it pairs with the new there.
void free_body(gpointer body) { delete static_cast<std::string*>(body); }

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* ctx = static_cast<const AppContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string mime;
  // A null path is looked up as the empty string; on a failed read, body is empty and mime goes
  // unused.
  std::optional<std::string> body = assets::read(path ? path : "", &mime);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "embedded file is corrupt");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream owns the decompressed file from here on and frees it when the
  // engine has read it: no second copy, nothing kept after the request.
  auto* owned = new std::string(std::move(*body));
  const gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, free_body, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  // The response holds its own reference to the stream, so the local one is released next; the
  // length given is the exact body size.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With nosniff the engine checks the type in the header map, not the one set above.
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", ctx->policy.header().c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // WebKit takes a non-const user-data pointer; serve only reads through it, and no destroy
  // function is passed because the context is not owned here.
  webkit_web_context_register_uri_scheme(web_context, context.scheme.c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.scheme.c_str());
}

}  // namespace taleno::shell
