/*
 * Drives one libcurl easy handle through its own multi handle and turns the callbacks' state into
 * a pull interface: first wait for the head, then take body chunks. pump runs curl_multi_perform
 * and polls until the head or some pending bytes are ready, the transfer ends, or a deadline
 * passes. next_chunk, for_each_chunk and read_all are built on it, each on the one before. Stall
 * limits are measured from last_bytes, which the callbacks refresh on every header line or body
 * piece.
 */
#include <fmt/format.h>

#include <algorithm>

#include "http/client.hpp"
#include "http/curl_state.hpp"

namespace taleno::http {
namespace {

// Compares byte by byte, ignoring ASCII case; ranges::equal also returns false when the lengths
// differ.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Longest single wait inside libcurl's poll, so a far deadline is still
// checked now and then.
constexpr auto kMaxPoll = std::chrono::milliseconds(1000);

}  // namespace

// The first header whose name matches, ignoring case, wins, so a repeated header's later values
// are not seen; the view points into `headers` and lasts only while the Response is unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// The easy handle is taken out of the multi handle before either is cleaned up; the header list is
// freed last.
Transfer::State::~State() {
  if (multi && easy) curl_multi_remove_handle(multi, easy);
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  if (header_list) curl_slist_free_all(header_list);
}

HttpResult<void> Transfer::State::pump(Until until, std::chrono::steady_clock::time_point deadline) {
  // A multi-level failure ends the transfer for good; the error kind depends on whether the head
  // had already arrived.
  auto multi_failure = [this](CURLMcode mc) {
    done = true;
    result = CURLE_FAILED_INIT;
    HttpError e;
    e.kind = head_ready ? HttpError::Kind::body : HttpError::Kind::request;
    e.message = fmt::format("error sending request for url ({})", url);
    e.detail = curl_multi_strerror(mc);
    return e;
  };
  // Until::data is satisfied as soon as any byte is pending, not only by a full buffer.
  auto ready = [&] { return until == Until::head ? head_ready : !pending.empty(); };
  while (!ready() && !done) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      return std::unexpected(multi_failure(mc));
    }
    int queued = 0;
    // Reads every queued message; only the completion of this transfer's own easy handle sets done
    // and the result code.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
    if (ready() || done) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Each poll is capped at kMaxPoll: a deadline 3.4 s away gives polls of 1000, 1000, 1000 and
    // 400 ms, with perform run between them; ceil keeps a 0.2 ms remainder from becoming a
    // zero-millisecond spin.
    auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, kMaxPoll);
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, ms, nullptr); mc != CURLM_OK) {
      return std::unexpected(multi_failure(mc));
    }
  }
  return {};
}

HttpError Transfer::State::failure(HttpError::Kind kind) const {
  HttpError e;
  e.kind = kind;
  e.timed_out = result == CURLE_OPERATION_TIMEDOUT;
  e.message = kind == HttpError::Kind::body ? fmt::format("error reading a body from connection for url ({})", url)
                                            : fmt::format("error sending request for url ({})", url);
  // libcurl's own text in errbuf is preferred over the generic text for the result code.
  e.detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  const std::optional<LowestRate>& rate = shared->options.lowest_rate;
  if (!refused_url.empty()) {
    // Named where it was refused, before anything was sent there.
    e.detail = not_https_text(refused_url);
  } else if (e.timed_out && rate && std::string_view(errbuf).starts_with("Operation too slow")) {
    e.too_slow = true;
    e.detail = fmt::format("llegaron menos de {} bytes por segundo durante {} s", rate->bytes_per_second,
                           rate->window.count());
  }
  return e;
}

HttpResult<void> Transfer::State::wait_for_head() {
  for (;;) {
    // Without a stall limit the deadline is unbounded, so pump returns only when the head is
    // ready, the transfer is done or a multi call fails; the stall check below is therefore
    // reached only when stall has a value.
    const auto deadline = stall ? last_bytes + *stall : std::chrono::steady_clock::time_point::max();
    if (auto r = pump(Until::head, deadline); !r) return r;
    if (head_ready || done) return {};
    // pump gave back at the deadline; a byte that came meanwhile moved it.
    if (std::chrono::steady_clock::now() >= last_bytes + *stall) return std::unexpected(stalled(HttpError::Kind::request));
  }
}

HttpError Transfer::State::stalled(HttpError::Kind kind) const {
  HttpError e;
  e.kind = kind;
  e.timed_out = true;
  e.stalled = true;
  e.message = kind == HttpError::Kind::body ? fmt::format("error reading a body from connection for url ({})", url)
                                            : fmt::format("error sending request for url ({})", url);
  // Milliseconds are shown as seconds, e.g. 1500 ms gives "1.5".
  e.detail = fmt::format("nothing received for {} s", static_cast<double>(stall.value_or(std::chrono::milliseconds(0)).count()) / 1000.0);
  return e;
}

Transfer::Transfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transfer::Transfer(Transfer&&) noexcept = default;
Transfer& Transfer::operator=(Transfer&&) noexcept = default;
Transfer::~Transfer() = default;

const Response& Transfer::response() const { return state_->response; }

// Only 400 to 599 are errors; e.g. 404 gives "HTTP status client error (404 Not Found) for url
// (...)", preferring the URL reached after redirects over the one requested.
HttpResult<void> Transfer::error_for_status() const {
  const int code = state_->response.status;
  if (code < 400 || code > 599) return {};
  HttpError e;
  e.kind = HttpError::Kind::status;
  e.status = code;
  std::string_view reason = canonical_reason(code);
  std::string shown = reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
  const std::string& url = state_->response.url.empty() ? state_->url : state_->response.url;
  e.message = fmt::format("HTTP status {} error ({}) for url ({})", code < 500 ? "client" : "server", shown, url);
  return std::unexpected(std::move(e));
}

HttpResult<Chunk> Transfer::next_chunk(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  // The previous chunk's bytes are dropped here, so a span returned earlier stays valid only until
  // the next call.
  s.current.clear();
  // Resuming only after everything pending has been taken keeps memory close to on_body_data's
  // cap; a failed resume ends the transfer with that code.
  if (s.paused && s.pending.empty()) {
    // libcurl hands the piece it kept back to on_body_data right here.
    s.paused = false;
    if (CURLcode rc = curl_easy_pause(s.easy, CURLPAUSE_CONT); rc != CURLE_OK) {
      s.done = true;
      s.result = rc;
    }
  }
  // An unsupported content coding is reported on every call, before any byte is handed out.
  if (!s.undecoded_encoding.empty()) {
    return std::unexpected(HttpError::decode(
        s.response.url.empty() ? s.url : s.response.url, fmt::format("la respuesta llega codificada como \"{}\", que no se sabe descodificar", s.undecoded_encoding)));
  }
  if (s.pending.empty() && !s.done) {
    if (auto r = s.pump(State::Until::data, deadline); !r) return std::unexpected(r.error());
  }
  if (!s.pending.empty()) {
    // Swapping hands over the whole pending buffer without a copy and gives pending the old
    // chunk's storage, already cleared.
    std::swap(s.current, s.pending);
    return Chunk{Chunk::Kind::data, std::span<const char>(s.current.data(), s.current.size())};
  }
  // Not done with nothing pending means pump stopped at the deadline.
  if (!s.done) return Chunk{Chunk::Kind::timed_out, {}};
  if (s.result != CURLE_OK) return std::unexpected(s.failure(HttpError::Kind::body));
  return Chunk{Chunk::Kind::end, {}};
}

HttpResult<bool> Transfer::for_each_chunk(const std::function<bool(std::span<const char>)>& on_chunk) {
  const std::optional<std::chrono::milliseconds> stall = state_->stall;
  for (;;) {
    // The stall window restarts at each call, so it bounds the wait for the next chunk, not the
    // whole body.
    HttpResult<Chunk> c = next_chunk(stall ? std::chrono::steady_clock::now() + *stall
                                           : std::chrono::steady_clock::time_point::max());
    if (!c) return std::unexpected(std::move(c).error());
    if (c->kind == Chunk::Kind::end) return true;
    if (c->kind == Chunk::Kind::timed_out) return std::unexpected(state_->stalled(HttpError::Kind::body));
    // A callback that returns false stops the reading, and the result is false; the transfer is
    // left unfinished.
    if (c->kind == Chunk::Kind::data && !on_chunk(c->bytes)) return false;
  }
}

HttpResult<std::string> Transfer::read_all(std::optional<std::uint64_t> limit) {
  auto too_large = [&] {
    HttpError e;
    e.kind = HttpError::Kind::body;
    e.message = fmt::format("error reading a body from connection for url ({})", state_->url);
    e.detail = fmt::format("la respuesta pasa de {} bytes", *limit);
    e.too_large = true;
    return std::unexpected(std::move(e));
  };
  const std::optional<std::uint64_t> announced = state_->response.content_length;
  // A declared Content-Length above the limit is refused before any body byte is read.
  if (limit && announced && *announced > *limit) return too_large();
  std::string body;
  HttpResult<bool> r = for_each_chunk([&body, limit](std::span<const char> b) {
    // The limit is checked before appending, so the body never exceeds it; e.g. with limit 100, 90
    // bytes held and a 20-byte chunk, reading stops and too_large is reported.
    if (limit && body.size() + b.size() > *limit) return false;
    body.append(b.data(), b.size());
    return true;
  });
  if (!r) return std::unexpected(std::move(r).error());
  if (!*r) return too_large();
  return body;
}

}  // namespace taleno::http
