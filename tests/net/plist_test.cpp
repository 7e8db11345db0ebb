/*
 * Checks the path a patch list takes from server text to PatchEntry values. Lines are parsed into
 * a name and a number, a whole text keeps its valid lines sorted stably by number, and
 * pending_patches keeps only the entries above a given index. fetch_patch_list is run against the
 * local test server and a silent server. It covers HTTP errors, cut bodies, refused connections,
 * stalls, content codings and the size bound, and each failure is checked through its error chain.
 */
#include "patcher/plist.hpp"

#include <gtest/gtest.h>

#include "support/compressed.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/silent_server.hpp"

namespace taleno {
namespace {

// A line is a number, then a name, separated by any whitespace, Unicode spaces included, and any
// words after the name are ignored. The number may have a plus sign and leading zeros and must fit
// in u64. A name containing a path separator, or one that is . or .., is rejected.
TEST(PatchList, Lines) {
  struct Row {
    std::string line;
    std::optional<PatchEntry> want;
  };
  const std::vector<Row> rows = {
      {"12 parche12.thor", PatchEntry{"parche12.thor", 12}},
      {"+13\tparche13.thor otra cosa", PatchEntry{"parche13.thor", 13}},
      {"   007   siete.thor   ", PatchEntry{"siete.thor", 7}},
      {"18446744073709551615 max.thor", PatchEntry{"max.thor", 18446744073709551615u}},
      {"5\xC2\xA0" "nbsp.thor", PatchEntry{"nbsp.thor", 5}},        // U+00A0 separates words
      {"6\xE3\x80\x80" "ideo.thor\r", PatchEntry{"ideo.thor", 6}},   // U+3000, and a CR at the end
      {"18446744073709551616 over.thor", std::nullopt},
      {"-1 menos.thor", std::nullopt},
      {"1.5 punto.thor", std::nullopt},
      {"x equis.thor", std::nullopt},
      {"+ solo.thor", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
      {"    ", std::nullopt},
      {"3 ../parche.thor", std::nullopt},
      {"3 sub/parche.thor", std::nullopt},
      {"3 sub\\parche.thor", std::nullopt},
      {"3 .", std::nullopt},
      {"3 ..", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_patch_list_line(row.line), row.want) << '"' << row.line << '"';
}

TEST(PatchList, SortedStablyAndLineEndsAlike) {
  // The blank line and the basura line are dropped. The two entries numbered 5 keep their input
  // order, b before a.
  const std::string lf = "20 veinte.thor\n5 b.thor\n\nbasura\n3 tres.thor\n5 a.thor\n";
  std::string crlf;
  // The same text with CRLF line ends must give the same entries.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<PatchEntry> want = {{"tres.thor", 3}, {"b.thor", 5}, {"a.thor", 5}, {"veinte.thor", 20}};
  EXPECT_EQ(parse_patch_list(lf), want);
  EXPECT_EQ(parse_patch_list(crlf), want);
  // A final line without a newline still counts, and a text with no valid line gives an empty
  // vector.
  EXPECT_EQ(parse_patch_list("1 sin-fin.thor"), (std::vector<PatchEntry>{{"sin-fin.thor", 1}}));
  EXPECT_TRUE(parse_patch_list("nada\nque\nvalga\n").empty());
}

TEST(PatchList, PendingAboveTheLastIndex) {
  const std::vector<PatchEntry> list = {{"a", 3}, {"b", 12}, {"c", 13}, {"d", 13}, {"e", 20}};
  // Entries strictly above the index are kept. 12 drops a and b while both 13s stay, 0 keeps
  // everything, and 20 leaves nothing.
  EXPECT_EQ(pending_patches(list, 12), (std::vector<PatchEntry>{{"c", 13}, {"d", 13}, {"e", 20}}));
  EXPECT_EQ(pending_patches(list, 0), list);
  EXPECT_TRUE(pending_patches(list, 20).empty());
}

TEST(PatchList, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");              // a cut sequence is one U+FFFD
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
  EXPECT_EQ(utf8_lossy("\xC3\xB1" "\xF0\x9F\x98\x80"), "\xC3\xB1\xF0\x9F\x98\x80");
  // After repair, the name keeps a replacement character where the broken byte was, and the line
  // still parses.
  EXPECT_EQ(parse_patch_list(utf8_lossy("7 ma\xF1" "ana.thor\n")),
            (std::vector<PatchEntry>{{"ma\xEF\xBF\xBD" "ana.thor", 7}}));
  // Text that was not decoded first still splits safely, a broken byte being part of a word.
  EXPECT_EQ(parse_patch_list_line("8 x\xF1\xF1.thor\xE3"), (PatchEntry{"x\xF1\xF1.thor\xE3", 8}));
}

TEST(PatchList, FetchAndItsErrors) {
  testing::HttpServer server;
  server.on_get("/patch_list.txt", testing::status_route(200, "2 dos.thor\n1 uno.thor\n"));
  server.on_get("/404", testing::status_route(404));
  testing::FileFaults cut;
  cut.cut_after = 5;
  server.on_get("/cortada", testing::file_route(server, "1 uno.thor\n2 dos.thor\n", cut));
  const http::Client client = testing::loopback_client();

  auto list = fetch_patch_list(client, server.url("/patch_list.txt"));
  ASSERT_TRUE(list.has_value()) << list.error().chain();
  // The server sends 2 before 1 and the result comes back sorted. A single GET is made.
  EXPECT_EQ(*list, (std::vector<PatchEntry>{{"uno.thor", 1}, {"dos.thor", 2}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");

  auto missing = fetch_patch_list(client, server.url("/404"));
  ASSERT_FALSE(missing.has_value());
  // An HTTP error status is wrapped under the patch-server prefix, with the client's status text
  // kept in the chain.
  EXPECT_EQ(missing.error().chain(), "El servidor de parches respondio con error: HTTP status client error (404 Not Found) for url (" +
                                         server.url("/404") + ")");

  // The body is cut after 5 bytes. The failure carries the not-text message with the transport
  // error attached as its cause.
  auto broken = fetch_patch_list(client, server.url("/cortada"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "La lista de parches no es texto");
  ASSERT_NE(broken.error().cause(), nullptr);

  std::string url;
  {
    // The server is destroyed at the end of this scope, so its URL refuses connections.
    testing::HttpServer gone;
    url = gone.url("/patch_list.txt");
  }
  auto refused = fetch_patch_list(client, url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "No se pudo pedir " + url);
  EXPECT_TRUE(refused.error().chain().starts_with("No se pudo pedir " + url + ": error sending request for url (" + url + ")"));
}

// No byte for the client's stall limit ends the fetch, before the head as
// after it.
TEST(PatchList, FetchStallsEndIt) {
  http::ClientOptions o;
  o.user_agent = "TalenoLauncher/0.6.1";
  // A 200 ms stall limit: the silent server never sends a head, and the slow route stops after 3
  // body bytes.
  o.stall_timeout = std::chrono::milliseconds(200);
  const http::Client client = http::Client::create(o).value();
  testing::SilentServer silent;
  testing::HttpServer server;
  testing::FileFaults stall;
  stall.stall_after = 3;
  server.on_get("/patch_list.txt", testing::file_route(server, "1 uno.thor\n", stall));
  const std::string quiet = silent.url("/patch_list.txt"), slow = server.url("/patch_list.txt");
  struct Row {
    std::string url, chain;
  };
  for (const Row& row : std::vector<Row>{
           {quiet, "No se pudo pedir " + quiet + ": error sending request for url (" + quiet + "): "},
           {slow, "La lista de parches no es texto: error reading a body from connection for url (" + slow + "): "}}) {
    auto list = fetch_patch_list(client, row.url);
    ASSERT_FALSE(list.has_value());
    // Both chains end with the client's stall text, naming 0.2 s.
    EXPECT_EQ(list.error().chain(), row.chain + "nothing received for 0.2 s");
  }
}

// A server (or a cache before it) that compresses the list whatever was
// asked: what libcurl can undo is read as the list; any other coding is
// refused, never read as a list with no line.
TEST(PatchList, EncodedListsAreUndoneOrRefused) {
  const std::string text = "2 dos.thor\n1 uno.thor\n";
  const std::vector<PatchEntry> entries{{"uno.thor", 1}, {"dos.thor", 2}};
  testing::HttpServer server;
  const http::Client client = testing::loopback_client();
  struct Row {
    std::string coding, body;
    std::string refusal;  // empty: the list is read
  };
  // gzip and deflate bodies are decoded into the list. A declared compress coding, or an unknown
  // coding listed after gzip, is refused, and the refusal names that coding.
  for (const Row& row : std::vector<Row>{
           {"gzip", testing::compress_body(text, "gzip"), ""},
           {"deflate", testing::compress_body(text, "deflate"), ""},
           {"compress", text, "compress"},
           {"gzip, x-taleno", testing::compress_body(text, "gzip"), "x-taleno"},
       }) {
    // The route captures the current row by reference and sends its coding whatever the request
    // asked for.
    server.on_get("/patch_list.txt", [&row](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", row.coding);
      res.set_content(row.body, "application/octet-stream");
    });
    server.clear_requests();
    const std::string url = server.url("/patch_list.txt");
    auto list = fetch_patch_list(client, url);
    if (row.refusal.empty()) {
      ASSERT_TRUE(list.has_value()) << row.coding << ": " << list.error().chain();
      EXPECT_EQ(*list, entries) << row.coding;
    } else {
      ASSERT_FALSE(list.has_value()) << row.coding;
      EXPECT_EQ(list.error().chain(), "La lista de parches no es texto: error decoding response body for url (" + url +
                                          "): la respuesta llega codificada como \"" + row.refusal +
                                          "\", que no se sabe descodificar");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& seen = requests[0].headers;
    // Each fetch sends one request whose Accept-Encoding header mentions gzip.
    ASSERT_EQ(seen.count("Accept-Encoding"), 1u) << row.coding;
    EXPECT_NE(seen.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
  }
}

// The list is read up to a bound far above any real one, announced or not.
TEST(PatchList, AListAboveTheBoundIsRefused) {
  std::string huge;
  while (huge.size() <= kMaxPatchListSize) huge += std::to_string(huge.size()) + " parche.thor\n";
  testing::HttpServer server;
  testing::FileFaults chunked;
  chunked.no_length = true;
  server.on_get("/sized", testing::file_route(server, huge));
  // /sized announces its length and /chunked does not. Both must be refused with the same message.
  server.on_get("/chunked", testing::file_route(server, huge, chunked));
  const http::Client client = testing::loopback_client();
  for (const char* path : {"/sized", "/chunked"}) {
    auto list = fetch_patch_list(client, server.url(path));
    ASSERT_FALSE(list.has_value()) << path;
    EXPECT_EQ(list.error().message(), "La lista de parches es demasiado grande: pasa de los " +
                                          std::to_string(kMaxPatchListSize) + " bytes admitidos")
        << path;
  }
  // A list within the bound is read.
  server.on_get("/sized", testing::file_route(server, huge.substr(0, huge.rfind('\n', kMaxPatchListSize - 1) + 1)));
  auto list = fetch_patch_list(client, server.url("/sized"));
  ASSERT_TRUE(list.has_value()) << list.error().chain();
  EXPECT_FALSE(list->empty());
}

}  // namespace
}  // namespace taleno
