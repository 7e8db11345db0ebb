/*
 * Tests the HTTP client against a local HttpServer: status, headers and bodies, HEAD and ranges,
 * redirects, which addresses and redirect targets each scheme setting allows, body limits, cut and
 * stalled bodies, early stopping, and the embedded CA set. The helpers faults and options each
 * take a default FileFaults or ClientOptions, apply a lambda to it and return it, and make_client
 * fills in a user agent when none is given. Each test makes its own server and client. The
 * server's requests() list shows what actually arrived, which is how the tests prove that nothing
 * was sent.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "http/ca_bundle.hpp"
#include "support/http_server.hpp"
#include "support/silent_server.hpp"

namespace taleno::http {
namespace {

using namespace std::chrono_literals;
using testing::FileFaults;
using testing::HttpServer;

// Starts from a default-built object and applies only what the lambda sets, so a call site names
// just the fields it changes.
FileFaults faults(auto&& set) {
  FileFaults f;
  set(f);
  return f;
}

ClientOptions options(auto&& set) {
  ClientOptions o;
  set(o);
  return o;
}

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
// value() on a failed create then throws.
Client make_client(ClientOptions o = {}) {
  if (o.user_agent.empty()) o.user_agent = "TalenoLauncher/0.6.1";
  auto c = Client::create(std::move(o));
  EXPECT_TRUE(c.has_value());
  return std::move(c).value();
}

// Besides status, length and body, exactly one User-Agent header must arrive, carrying the
// configured value.
TEST(HttpClient, GetGivesStatusHeadersAndBody) {
  HttpServer server;
  const std::string content = testing::make_content(300000);
  server.on_get("/f.bin", testing::file_route(server, content));
  Client client = make_client();

  auto t = client.get(server.url("/f.bin"));
  ASSERT_TRUE(t.has_value()) << to_error(t.error()).chain();
  EXPECT_EQ(t->status(), 200);
  EXPECT_EQ(t->response().content_length, content.size());
  EXPECT_EQ(t->response().header("content-type"), "application/octet-stream");
  EXPECT_TRUE(t->error_for_status().has_value());
  auto body = t->read_all();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, content);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].headers.count("User-Agent"), 1u);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "TalenoLauncher/0.6.1");
}

// HEAD reports the length, but its body ends at once, so the first chunk is already end;
// bytes=400- of 1000 bytes gives 206, "bytes 400-999/1000" and 1000 - 400 = 600 bytes.
TEST(HttpClient, HeadAndRangeHeader) {
  HttpServer server;
  const std::string content = testing::make_content(1000);
  server.on_get("/f.bin", testing::file_route(server, content));
  Client client = make_client();

  auto h = client.head(server.url("/f.bin"));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->status(), 200);
  EXPECT_EQ(h->response().content_length, 1000u);
  auto end = h->next_chunk();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, Chunk::Kind::end);

  auto r = client.get(server.url("/f.bin"), {{"Range", "bytes=400-"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(r->response().header("Content-Range"), "bytes 400-999/1000");
  EXPECT_EQ(r->response().content_length, 600u);
  EXPECT_EQ(r->read_all().value(), content.substr(400));
  EXPECT_EQ(server.requests().back().range, "bytes=400-");
}

// A 4xx or 5xx answer is still a successful get; only error_for_status turns it into a status
// error naming the reason phrase and the url.
TEST(HttpClient, StatusErrorsCarryTheirStatus) {
  HttpServer server;
  server.on_get("/missing", testing::status_route(404, "no"));
  server.on_get("/busy", testing::status_route(503));
  Client client = make_client();

  auto t = client.get(server.url("/missing"));
  ASSERT_TRUE(t.has_value());  // an answer, whatever its status
  EXPECT_EQ(t->status(), 404);
  auto e = t->error_for_status();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, HttpError::Kind::status);
  EXPECT_EQ(e.error().status, 404);
  EXPECT_EQ(to_error(e.error()).chain(),
            "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")");

  auto b = client.get(server.url("/busy"));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->error_for_status().error().message,
            "HTTP status server error (503 Service Unavailable) for url (" + server.url("/busy") + ")");
}

// response().url reports the address finally answered, not the one first asked.
TEST(HttpClient, FollowsRedirects) {
  HttpServer server;
  server.on_get("/old", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/new")); });
  server.on_get("/new", testing::file_route(server, "nuevo"));
  Client client = make_client();
  auto t = client.get(server.url("/old"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->status(), 200);
  EXPECT_EQ(t->response().url, server.url("/new"));
  EXPECT_EQ(t->read_all().value(), "nuevo");
}

TEST(HttpClient, SchemesDecideWhichAddressesMayBeAsked) {
  struct Row {
    std::string_view url;
    bool https_only, loopback_http;  // allowed under each
  } rows[] = {
      {"https://talenoro.test/latest.json", true, true},
      {"HTTPS://talenoro.test/latest.json", true, true},
      {"http://talenoro.test/latest.json", false, false},
      {"http://127.0.0.1:47831/latest.json", false, true},
      {"http://127.9.8.7/latest.json", false, true},
      {"http://localhost/latest.json", false, true},
      {"http://[::1]:8080/latest.json", false, true},
      {"http://128.0.0.1/latest.json", false, false},
      {"http://127.0.0.1.talenoro.test/latest.json", false, false},
      {"http://localhost.talenoro.test/latest.json", false, false},
      {"ftp://127.0.0.1/latest.json", false, false},
      {"file:///etc/passwd", false, false},
      {"no es una direccion", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(check_address(r.url, Schemes::http_and_https)) << r.url;
    auto strict = check_address(r.url, Schemes::https_only);
    EXPECT_EQ(strict.has_value(), r.https_only) << r.url;
    EXPECT_EQ(check_address(r.url, Schemes::https_and_loopback_http).has_value(), r.loopback_http) << r.url;
    // Whatever the reason for a refusal under https_only, the detail is the same sentence with the
    // url in it.
    if (!strict) {
      EXPECT_EQ(strict.error().detail, "la direccion " + std::string(r.url) + " no es HTTPS");
    }
  }
  // A client kept to HTTPS sends nothing to a plain HTTP address, even on this machine.
  HttpServer server;
  server.on_get("/x", testing::file_route(server, "x"));
  // The request error together with an empty server.requests() shows the refusal came before
  // anything was sent.
  auto sent = make_client(options([](ClientOptions& o) { o.schemes = Schemes::https_only; })).get(server.url("/x"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, HttpError::Kind::request);
  EXPECT_TRUE(server.requests().empty());
  auto local = make_client(options([](ClientOptions& o) { o.schemes = Schemes::https_and_loopback_http; }));
  EXPECT_EQ(local.get(server.url("/x")).value().read_all().value(), "x");
}

// Sets an environment variable while it lives, and puts the previous value back.
class EnvOverride {
 public:
  // The old value is copied before setenv, since the pointer getenv returned may not stay valid
  // once the variable changes.
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not copyable, so two destructors can never both restore the same variable.
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> previous_;
};

// Where plain HTTP is allowed to this machine only, every redirect is judged
// by its own address before it is followed: the refusal names it, and
// nothing is sent there, not even to a proxy on this machine.
TEST(HttpClient, RedirectsAreJudgedByTheirOwnAddressBeforeAnythingIsSent) {
  HttpServer server;
  testing::SilentServer proxy;
  const std::string proxy_url = proxy.url("");
  // Plain HTTP goes through the silent proxy except to loopback hosts, so a followed redirect to
  // an outside host would reach it; proxy.accepted() staying 0 proves each refusal came before any
  // connection.
  EnvOverride http_proxy("http_proxy", proxy_url), no_proxy("no_proxy", "127.0.0.1,localhost");
  server.on_get("/ok", testing::file_route(server, "ok"));
  struct Row {
    std::string path, location, refused;  // refused empty: followed
  };
  // The relative "/ok" is resolved against the server's own address and followed like the absolute
  // one.
  const std::vector<Row> rows = {
      {"/lejos", "http://talenoro.test/latest.json", "http://talenoro.test/latest.json"},
      {"/otro", "ftp://127.0.0.1/latest.json", "ftp://127.0.0.1/latest.json"},
      {"/aqui", "/ok", ""},
      {"/local", server.url("/ok"), ""},
  };
  for (const Row& r : rows)
    server.on_get(r.path, [to = r.location](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 302); });
  Client client = make_client(options([](ClientOptions& o) {
    o.schemes = Schemes::https_and_loopback_http;
    o.stall_timeout = 2s;  // what reached the silent proxy would wait this long
  }));
  for (const Row& r : rows) {
    auto t = client.get(server.url(r.path));
    if (r.refused.empty()) {
      ASSERT_TRUE(t.has_value()) << r.path << ": " << to_error(t.error()).chain();
      EXPECT_EQ(t->read_all().value(), "ok") << r.path;
      continue;
    }
    ASSERT_FALSE(t.has_value()) << r.path;
    EXPECT_EQ(t.error().kind, HttpError::Kind::request) << r.path;
    // The message names the url first asked, while the detail names the refused redirect target.
    EXPECT_EQ(to_error(t.error()).chain(),
              "error sending request for url (" + server.url(r.path) + "): la direccion " + r.refused + " no es HTTPS");
  }
  EXPECT_EQ(proxy.accepted(), 0u);
}

// A 999-byte limit on a 1000-byte body fails as a body error whether the length is declared or the
// body arrives in 100-byte chunks; a limit equal to the size passes.
TEST(HttpClient, ReadAllStopsAtItsLimit) {
  HttpServer server;
  const std::string body(1000, 'b');
  server.on_get("/sized", testing::file_route(server, body));
  server.on_get("/chunked", testing::file_route(server, body, faults([](FileFaults& f) {
                                                  f.no_length = true;
                                                  f.piece = 100;
                                                })));
  Client client = make_client();
  for (const char* path : {"/sized", "/chunked"}) {
    auto over = client.get(server.url(path)).value().read_all(999);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().kind, HttpError::Kind::body);
    EXPECT_EQ(over.error().detail, "la respuesta pasa de 999 bytes");
    // A fresh get, since the previous transfer was already read.
    EXPECT_EQ(client.get(server.url(path)).value().read_all(1000).value(), body) << path;
  }
}

// A refused connection, a relative url, a disallowed scheme and a header value containing CR LF
// all fail as request errors, with no response to read.
TEST(HttpClient, FailuresBeforeTheHeadAreRequestErrors) {
  Client client = make_client(options([](ClientOptions& o) { o.connect_timeout = 2s; }));
  // A port nobody listens on: bind a server, note its port, drop it.
  std::string url;
  {
    HttpServer gone;
    url = gone.url("/x");
  }
  auto t = client.get(url);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, HttpError::Kind::request);
  EXPECT_EQ(t.error().message, "error sending request for url (" + url + ")");
  // The detail carries the underlying cause under the fixed message.
  EXPECT_FALSE(t.error().detail.empty());

  for (std::string bad : {"/api/launcher", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto r = client.get(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, HttpError::Kind::request) << bad;
  }
  // A CR LF inside a header value would start a new header line.
  auto injected = client.get(url, {{"Range", "bytes=0-\r\nX-Evil: 1"}});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, HttpError::Kind::request);
}

// The head arrives normally and only 30000 of the 100000 body bytes follow, so get succeeds and
// read_all reports the body error.
TEST(HttpClient, CutBodyIsABodyError) {
  HttpServer server;
  server.on_get("/cut", testing::file_route(server, testing::make_content(100000), faults([](FileFaults& f) { f.cut_after = 30000; })));
  Client client = make_client();
  auto t = client.get(server.url("/cut"));
  ASSERT_TRUE(t.has_value());
  auto body = t->read_all();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, HttpError::Kind::body);
}

// A 200 ms chunk deadline before a 3 s stall yields a timed_out chunk rather than an error, while
// the client's overall 300 ms timeout makes read_all fail with timed_out set.
TEST(HttpClient, ChunkDeadlineAndOverallTimeout) {
  HttpServer server;
  server.on_get("/slow", testing::file_route(server, testing::make_content(1000), faults([](FileFaults& f) { f.stall_before = 3s; })));
  {
    Client client = make_client();
    auto t = client.get(server.url("/slow"));
    ASSERT_TRUE(t.has_value());  // the head comes before the stall
    auto c = t->next_chunk(std::chrono::steady_clock::now() + 200ms);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->kind, Chunk::Kind::timed_out);
  }
  Client limited = make_client(options([](ClientOptions& o) { o.timeout = 300ms; }));
  auto t = limited.get(server.url("/slow"));
  ASSERT_TRUE(t.has_value());
  auto body = t->read_all();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, HttpError::Kind::body);
  EXPECT_TRUE(body.error().timed_out);
}

// Returning false from the callback stops the walk: no further chunk is delivered, and the result
// is false rather than an error; a new get then reads all 200000 bytes.
TEST(HttpClient, StoppingEarlyAndChunkedBodies) {
  HttpServer server;
  const std::string content = testing::make_content(200000);
  server.on_get("/chunked", testing::file_route(server, content, faults([](FileFaults& f) {
    f.no_length = true;
    f.piece = 1000;
  })));
  Client client = make_client();
  auto t = client.get(server.url("/chunked"));
  ASSERT_TRUE(t.has_value());
  // With no_length the body is sent chunked, so no length is known.
  EXPECT_FALSE(t->response().content_length.has_value());
  int calls = 0;
  auto r = t->for_each_chunk([&](std::span<const char>) {
    ++calls;
    return false;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);  // stopped, not finished
  EXPECT_EQ(calls, 1);

  auto whole = client.get(server.url("/chunked"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->read_all().value(), content);
}

// The embedded set must exceed 10000 bytes and contain at least one PEM certificate marker.
TEST(HttpClient, BuiltInCaSetIsEmbedded) {
  auto ca = builtin_ca_bundle();
  ASSERT_GT(ca.size(), 10000u);
  std::string_view text(reinterpret_cast<const char*>(ca.data()), ca.size());
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

}  // namespace
}  // namespace taleno::http
