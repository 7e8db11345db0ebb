// "site_info" against a real HTTP server on the loopback interface.
#include "site/site_info.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "site/site_document.hpp"
#include "support/compressed.hpp"
#include "support/http_server.hpp"

namespace taleno::site {
namespace {

using namespace std::chrono_literals;

// The launcher puts this message at the head of the chain whenever a body arrived but no document
// could be taken from it: an unknown coding, HTML, a schema error, a body that is too large, or a
// body cut off by the time out.
constexpr std::string_view kNotJson = "El sitio respondio algo que no es el JSON esperado";
const std::string kDocument = R"({"online":true,"players":3,"serverTime":"10:00 CET","news":[]})";
// The same compact form that write_site_info gives for kDocument, with every optional field
// written as null.
const std::string kAnswer =
    R"({"online":true,"players":3,"serverTime":"10:00 CET","serverEpochMs":null,"serverTimeZone":null,)"
    R"("news":[],"mvp":null,"event":null,"mvpUrl":null})";

LauncherConfig config_for(std::string site_url) {
  LauncherConfig c;
  c.site_url = std::move(site_url);
  return c;
}

// Flattens a result for one EXPECT_EQ. A success becomes "ok: " followed by the answer, and a
// failure becomes its error chain with no prefix.
std::string chain_of(const Result<std::string>& r) { return r ? std::string("ok: ") + *r : r.error().chain(); }

TEST(SiteAddress, StripsEveryTrailingSlashAndKeepsThePath) {
  struct Row {
    std::string_view site_url, address;
  } rows[] = {
      {"https://talenoro.test", "https://talenoro.test/api/launcher"},
      {"https://talenoro.test/", "https://talenoro.test/api/launcher"},
      {"https://talenoro.test///", "https://talenoro.test/api/launcher"},
      {"https://talenoro.test/portal/", "https://talenoro.test/portal/api/launcher"},
      {" https://x.test/ ", " https://x.test/ /api/launcher"},
      {"", "/api/launcher"},
  };
  for (const Row& r : rows) EXPECT_EQ(site_address(r.site_url), r.address) << r.site_url;
}

class SiteInfoServer : public ::testing::Test {
 protected:
  void serve(std::string body, std::string type = "application/json") {
    // The handler keeps its own copies of body and type. Each later call replaces the route, which
    // NothingIsKeptBetweenCalls relies on.
    server.on_get("/api/launcher", [body, type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  taleno::testing::HttpServer server;
};

// A compressed document is read as what it holds when libcurl can undo its
// coding, and refused as no document otherwise.
TEST_F(SiteInfoServer, EncodedDocumentsAreUndoneOrRefused) {
  struct Row {
    std::string coding, body, answer;
  };
  const std::string url = server.url("/api/launcher");
  // With gzip the client undoes the coding. An unknown coding is refused with kNotJson over the
  // client's decoding error, and that error names the full url.
  for (const Row& row : std::vector<Row>{
           {"gzip", taleno::testing::compress_body(kDocument, "gzip"), "ok: " + kAnswer},
           {"x-taleno", kDocument,
            std::string(kNotJson) + ": error decoding response body for url (" + url +
                "): la respuesta llega codificada como \"x-taleno\", que no se sabe descodificar"},
       }) {
    // The handler holds row by reference, which is safe here only because each row's request
    // finishes within its own pass and the next pass replaces the route.
    server.on_get("/api/launcher", [&row](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", row.coding);
      res.set_content(row.body, "application/octet-stream");
    });
    // The Content-Type of application/octet-stream does not stop reading, and
    // KeepsThePathOfTheSiteAddress below does the same with text/html.
    EXPECT_EQ(chain_of(site_info(config_for(server.base_url()))), row.answer) << row.coding;
  }
}

TEST_F(SiteInfoServer, AnswersTheDocumentWithItsOwnClientHeaders) {
  serve(kDocument);
  // The trailing "//" is stripped, so exactly one request reaches /api/launcher.
  auto r = site_info(config_for(server.base_url() + "//"));
  EXPECT_EQ(chain_of(r), "ok: " + kAnswer);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/launcher");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "TalenoLauncher/0.6.1");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "*/*");
}

TEST_F(SiteInfoServer, KeepsThePathOfTheSiteAddress) {
  server.on_get("/portal/api/launcher",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(kDocument, "text/html"); });
  EXPECT_EQ(chain_of(site_info(config_for(server.url("/portal/")))), "ok: " + kAnswer);
}

TEST_F(SiteInfoServer, EmptySiteUrlIsRefusedAsAnAddress) {
  auto r = site_info(config_for(""));
  ASSERT_FALSE(r);
  // Without an address no request can be made. The message names the bare path, and the cause
  // holds the client's reason.
  EXPECT_EQ(r.error().message(), "No se pudo pedir /api/launcher");
  ASSERT_NE(r.error().cause(), nullptr);
}

TEST_F(SiteInfoServer, StatusErrorIsTheClientsAlone) {
  server.on_get("/api/launcher", taleno::testing::status_route(404, "nope"));
  auto r = site_info(config_for(server.base_url()));
  ASSERT_FALSE(r);
  std::string chain = r.error().chain();
  // A 404 comes back as the client's own error, and neither launcher message is wrapped around it.
  EXPECT_NE(chain.find("404"), std::string::npos) << chain;
  EXPECT_EQ(chain.find("No se pudo pedir"), std::string::npos) << chain;
  EXPECT_EQ(chain.find(kNotJson), std::string::npos) << chain;
}

TEST_F(SiteInfoServer, HtmlBodyIsNotTheExpectedJson) {
  serve("<!doctype html><html><body>Mantenimiento</body></html>", "text/html");
  auto r = site_info(config_for(server.base_url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNotJson);
  std::string chain = r.error().chain();
  EXPECT_TRUE(chain.ends_with(": expected value at line 1 column 1")) << chain;
}

TEST_F(SiteInfoServer, SchemaErrorChainsDecodingErrorOverReaderText) {
  serve(R"({"players":1,"serverTime":"T","news":[]})");
  auto r = site_info(config_for(server.base_url()));
  ASSERT_FALSE(r);
  // Launcher's message, the client's decoding error, the reader's text.
  ASSERT_NE(r.error().cause(), nullptr);
  ASSERT_NE(r.error().cause()->cause(), nullptr);
  EXPECT_EQ(r.error().message(), kNotJson);
  // Three levels: kNotJson, then the client's decoding error, then the reader's text with its
  // position.
  EXPECT_EQ(r.error().cause()->cause()->message(), "missing field `online` at line 1 column 40");
}

TEST_F(SiteInfoServer, SlowBodyPastTheTimeOutIsAnErrorNotAPartialAnswer) {
  taleno::testing::FileFaults slow;
  slow.piece = 4;
  // The 62-byte document in pieces of 4 makes 16 pieces, which is 1.6 s at 100 ms each.
  slow.piece_delay = 100ms;  // the head comes at once, the document takes 1.6 s
  server.on_get("/api/launcher", taleno::testing::file_route(server, kDocument, slow));
  SiteOptions options;
  // The time out covers the body as well as the head. The head arrives in time but the body does
  // not, so the failure comes at the body stage, under kNotJson.
  options.timeout = 700ms;
  auto r = site_info(config_for(server.base_url()), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNotJson) << r.error().chain();
}

TEST_F(SiteInfoServer, StallBeforeTheHeadIsARequestFailure) {
  server.on_get("/api/launcher", [this](const httplib::Request&, httplib::Response& res) {
    // Nothing is sent for 2 s, so the 300 ms time out ends before the head. That counts as a
    // failed request, and the message names the full url.
    server.pause(2s);
    res.set_content(kDocument, "application/json");
  });
  SiteOptions options;
  options.timeout = 300ms;
  auto r = site_info(config_for(server.base_url()), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No se pudo pedir " + server.url("/api/launcher"));
}

TEST_F(SiteInfoServer, NothingIsKeptBetweenCalls) {
  serve(kDocument);
  ASSERT_TRUE(site_info(config_for(server.base_url())));
  // "[]" is an array form of the wrong length, so the refusal shows that the first answer is not
  // reused. The count confirms that the server was asked twice.
  serve("[]");
  auto r = site_info(config_for(server.base_url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(server.count("GET", "/api/launcher"), 2u);
}

}  // namespace
}  // namespace taleno::site

namespace taleno::site {
namespace {

// {"online":true,...,"news":[N items titled "n0", "n1", ...]} with `padding`
// bytes of white space before the closing brace.
std::string document_with_news(std::size_t count, std::size_t padding = 0) {
  std::string news;
  for (std::size_t i = 0; i < count; ++i)
    news += (i ? "," : "") + std::string(R"({"date":"2026-12-15","title":"n)") + std::to_string(i) + "\"}";
  return R"({"online":true,"players":3,"serverTime":"10:00 CET","news":[)" + news + "]" + std::string(padding, ' ') +
         "}";
}

TEST_F(SiteInfoServer, KeepsTheFirstNewsOfALongList) {
  // The answer keeps the first kMaxNews items in order and drops the rest, rather than refusing
  // the whole document.
  serve(document_with_news(kMaxNews + 10));
  auto r = site_info(config_for(server.base_url()));
  ASSERT_TRUE(r) << r.error().chain();
  const auto news = nlohmann::json::parse(*r)["news"];
  ASSERT_EQ(news.size(), kMaxNews);
  EXPECT_EQ(news.front()["title"], "n0");
  EXPECT_EQ(news.back()["title"], "n" + std::to_string(kMaxNews - 1));
}

TEST_F(SiteInfoServer, RefusesADocumentLargerThanTheLimitAnnouncedOrNot) {
  const SiteOptions options;
  const std::string fits = document_with_news(1);
  // The padding makes the body exactly max_body + 1 bytes. The message names 1048576, the limit of
  // the default options.
  const std::string large = document_with_news(1, options.max_body + 1 - fits.size());
  ASSERT_EQ(large.size(), options.max_body + 1);
  const std::string refused = std::string(kNotJson) + ": error reading a body from connection for url (" +
                              server.url("/api/launcher") + "): la respuesta pasa de 1048576 bytes";
  taleno::testing::FileFaults chunked;
  chunked.no_length = true;
  // The body is sent once with its length announced and once chunked without one, so the limit
  // must hold both when it is announced and when it is counted while reading.
  for (const auto& faults : {taleno::testing::FileFaults{}, chunked}) {
    server.on_get("/api/launcher", taleno::testing::file_route(server, large, faults));
    EXPECT_EQ(chain_of(site_info(config_for(server.base_url()))), refused) << faults.no_length;
  }
  // One byte less is a document like any other.
  server.on_get("/api/launcher", taleno::testing::file_route(server, large.substr(0, large.size() - 2) + "}", chunked));
  EXPECT_TRUE(site_info(config_for(server.base_url())));
}

}  // namespace
}  // namespace taleno::site
