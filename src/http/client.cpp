/*
 * Builds clients and sends their requests over libcurl. Client::create sets libcurl up once per
 * process and gives the client a heap Shared holding its options and a share handle whose
 * connection, DNS and TLS caches are guarded by one mutex per kind of data. send checks the
 * address, gives each request its own Transfer::State with easy and multi handles, sets every
 * option with the State as callback data, waits for the final head, checks the address that
 * answered, and only then hands the State to a Transfer.
 */
#include "http/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "http/ca_bundle.hpp"
#include "http/curl_state.hpp"

namespace taleno::http {
namespace {

// Transfer buffer of libcurl: bigger than its 16 KiB default, so a fast
// download costs fewer trips through the chunk loop.
constexpr long kBufferSize = 128 * 1024;
// Passed to CURLOPT_MAXREDIRS.
constexpr long kMaxRedirects = 10;

HttpError builder_error(std::string detail) {
  HttpError e;
  e.kind = HttpError::Kind::builder;
  e.message = "error building the HTTP client";
  e.detail = std::move(detail);
  return e;
}

HttpError request_error(std::string_view url, std::string detail) {
  HttpError e;
  e.kind = HttpError::Kind::request;
  e.message = fmt::format("error sending request for url ({})", url);
  e.detail = std::move(detail);
  return e;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Indexed by the kind of data libcurl is locking; the access mode is ignored, so shared and
// exclusive access both take the same mutex. The user pointer is the Shared set as
// CURLSHOPT_USERDATA.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Shared*>(user)->locks[data].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Shared*>(user)->locks[data].unlock();
}

}  // namespace

// share is null when curl_share_init failed in create.
Client::Shared::~Shared() {
  if (share) curl_share_cleanup(share);
}

Client::Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpResult<Client> Client::create(ClientOptions options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // The result is kept in a static, so if initialisation failed, every later create fails with the
  // same text.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_ALL); });
  if (global != CURLE_OK) return std::unexpected(builder_error(curl_easy_strerror(global)));
  // A CR or LF would end the User-Agent header line and start another, so it is refused before
  // anything is allocated.
  if (has_line_break(options.user_agent)) return std::unexpected(builder_error("invalid user agent"));

  // Kept on the heap because its address is libcurl's lock user data: copies and moves of Client
  // share this one object, and each State holds it through its shared pointer.
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected(builder_error("cannot create the connection cache"));
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_shared);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  // On any failure the early return drops shared, whose destructor releases the share handle.
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode rc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return std::unexpected(builder_error(curl_share_strerror(rc)));
  }
  return Client(std::move(shared));
}

const ClientOptions& Client::options() const { return shared_->options; }

HttpResult<Transfer> Client::get(std::string_view url, std::vector<Header> headers) const {
  return send(Request{Method::get, std::string(url), std::move(headers)});
}

HttpResult<Transfer> Client::head(std::string_view url, std::vector<Header> headers) const {
  return send(Request{Method::head, std::string(url), std::move(headers)});
}

HttpResult<Transfer> Client::send(const Request& request) const {
  // Checked before any handle is made, so a refused address sends nothing.
  if (auto allowed = check_address(request.url, shared_->options.schemes); !allowed)
    return std::unexpected(allowed.error());
  // Allocated on the heap because its address is handed to libcurl as callback data; moving the
  // pointer into the Transfer keeps that address unchanged.
  auto st = std::make_unique<Transfer::State>();
  st->shared = shared_;
  st->url = request.url;
  st->head_request = request.method == Method::head;
  st->decode_content = request.decode_content;
  // The request's own limit wins; when both are empty there is no stall limit.
  st->stall = request.stall_timeout ? request.stall_timeout : shared_->options.stall_timeout;
  st->easy = curl_easy_init();
  st->multi = curl_multi_init();
  if (!st->easy || !st->multi) return std::unexpected(request_error(request.url, "out of memory"));

  for (const Header& h : request.headers) {
    // A name holding ':' would split the "name: value" line differently, so a name "X-A:b" is
    // refused just like one holding CR or LF.
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos)
      return std::unexpected(request_error(request.url, fmt::format("invalid request header {:?}", h.name)));
    curl_slist* next = curl_slist_append(st->header_list, fmt::format("{}: {}", h.name, h.value).c_str());
    // curl_slist_append returns null on failure and leaves the old list intact, so header_list
    // still owns every line added before.
    if (!next) return std::unexpected(request_error(request.url, "out of memory"));
    st->header_list = next;
  }

  const ClientOptions& o = shared_->options;
  CURL* e = st->easy;
  // libcurl writes its error text into the State's own buffer, read when a failure is built.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for its time-outs, which a program with several threads
  // needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // libcurl itself refuses plain HTTP to an https-only client, before it
  // connects; the check before each request judges the rest.
  const char* protocols = o.schemes == Schemes::https_only ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // The per-hop check is installed only when the client limits schemes.
  if (o.schemes != Schemes::http_and_https) {
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, st.get());
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout->count()));
  if (o.lowest_rate && o.lowest_rate->window.count() > 0) {
    // A rate of 0 is raised to 1 so a window still sets a limit: {0, 30 s} ends an exchange that
    // sends under 1 byte per second for 30 seconds. A window of 0 or less sets nothing.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(o.lowest_rate->bytes_per_second, 1)));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowest_rate->window.count()));
  }
  // "" offers every encoding this libcurl can undo, and has it undo them.
  if (request.decode_content) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.trust == Trust::builtin) {
    std::span<const unsigned char> ca = builtin_ca_bundle();
    // CURL_BLOB_NOCOPY makes libcurl read the bundle in place, which relies on the compiled-in
    // bytes living as long as the handle.
    curl_blob blob{const_cast<unsigned char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    // Only the built-in set: not the system's CA file or folder besides it.
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  // HEAD: ask for no body.
  if (st->head_request) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (st->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, st->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, st.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, st.get());
  // The URL is set last; a text libcurl rejects fails the request here.
  if (CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()); rc != CURLE_OK)
    return std::unexpected(request_error(request.url, curl_easy_strerror(rc)));

  // The transfer is driven through this multi handle, so the body can be pulled a chunk at a time.
  if (CURLMcode mc = curl_multi_add_handle(st->multi, e); mc != CURLM_OK)
    return std::unexpected(request_error(request.url, curl_multi_strerror(mc)));

  Transfer::State& s = *st;
  // The stall clock starts at the send, so wait_for_head measures the first silence from here.
  s.last_bytes = std::chrono::steady_clock::now();
  if (auto r = s.wait_for_head(); !r) return std::unexpected(r.error());
  // The head was not seen: either libcurl failed, or it finished an answer without a head line
  // this code parsed, whose status libcurl still knows.
  if (!s.head_ready) {
    if (s.result != CURLE_OK) return std::unexpected(s.failure(HttpError::Kind::request));
    // Finished without a head we recognised (a bodiless answer): take what libcurl knows.
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    s.response.status = static_cast<int>(code);
    s.head_ready = true;
  }
  // The address that answered, after every redirect.
  if (!s.response.url.empty()) {
    // The address that gave the final answer must also pass the client's Schemes.
    if (auto allowed = check_address(s.response.url, o.schemes); !allowed) return std::unexpected(allowed.error());
  }
  return Transfer(std::move(st));
}

}  // namespace taleno::http
