/*
 * Runs download_resumable against a local test HTTP server whose routes inject faults. Each test
 * then checks the destination file, the progress reports, the GET and HEAD requests the server
 * saw, and the warnings that were logged. The Download fixture owns the server, the client, the
 * timings, a temporary destination and a log capture. run() empties the reports and routes every
 * progress callback into them, so each check covers only the latest run. Table-driven tests give
 * every row its own path, which keeps the server's per-path request counts apart. The
 * DownloadParts tests call parse_header_u64, is_permanent_http_error and transfer_rate directly.
 */
#include "descarga/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>

#include "core/log.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/silent_server.hpp"

namespace taleno {
namespace {

using namespace std::chrono_literals;
using testing::FileFaults;
using testing::HttpServer;
using testing::read_file;
using testing::write_file;

// This is the exact warning text the tests expect when a resumed answer is judged not to belong to
// the file on disk and the download starts again from byte 0.
constexpr std::string_view kMismatch = "lo descargado no coincide con el archivo del servidor; se empieza de nuevo";

class Download : public ::testing::Test {
 protected:
  Download() : client(testing::loopback_client()) {
    // The retry tests make up to six attempts, so a 5 ms pause keeps them short.
    timings.retry_pause = 5ms;
    timings.stall_limit = 1s;  // also bounds the heads: room for a loaded machine
  }

  // Each call starts with an empty reports vector, so a test that runs twice compares only the
  // second run. The timings are read at call time, so a test may change them before calling.
  Result<void> run(const std::string& path) {
    reports.clear();
    return download_resumable(client, server.url(path), dest, [this](const DownloadProgress& p) { reports.push_back(p); },
                              timings);
  }

  // This counts GETs for one path only, which is why the table tests give every row a fresh path.
  std::size_t gets(std::string_view path) const { return server.count("GET", path); }
  std::vector<testing::SeenRequest> get_requests() const {
    std::vector<testing::SeenRequest> out;
    for (auto& r : server.requests())
      if (r.method == "GET") out.push_back(r);
    return out;
  }
  // Only warn-level records from the descarga target count. The failure tests expect one warning
  // per retried attempt, that is, attempts minus one.
  std::size_t warnings() const {
    std::size_t n = 0;
    for (auto& r : capture.records())
      if (r.level == spdlog::level::warn && r.target == "taleno_launcher::descarga") ++n;
    return n;
  }

  HttpServer server;
  http::Client client;
  DownloadTimings timings;
  testing::TempFolder tmp;
  // Tests write a prefix or a whole copy of the content here to stand for what an earlier,
  // interrupted run left behind.
  std::filesystem::path dest = tmp.path() / "parche.thor.part";
  std::vector<DownloadProgress> reports;
  log::Capture capture;
  // This is an odd size, 3145745 bytes: 3 MiB plus 17.
  const std::string content = testing::make_content(3 * 1024 * 1024 + 17);
};

TEST_F(Download, FetchesAWholeFileAndReportsAtTheEnd) {
  server.on_get("/p", testing::file_route(server, content));
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().received, content.size());
  EXPECT_EQ(reports.back().expected, content.size());
  EXPECT_EQ(server.count("HEAD", "/p"), 1u);
  ASSERT_EQ(gets("/p"), 1u);
  // An empty range means the GET carried no Range header, since nothing was held on disk.
  EXPECT_EQ(get_requests()[0].range, "");
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(Download, ShortDownloadHasOneFinalReportWithRateZero) {
  server.on_get("/p", testing::file_route(server, "pequeno"));
  ASSERT_TRUE(run("/p").has_value());
  // The fields are received, expected and bytes_per_sec: a single report with all 7 bytes and a
  // rate of 0.
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{7, 7, 0}}));
}

TEST_F(Download, CompleteDestinationIsRecognisedWithoutGet) {
  server.on_get("/p", testing::file_route(server, content));
  write_file(dest, content);
  // The held size equals the HEAD size, so no GET is made. A single report carries the full size
  // with rate 0.
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{content.size(), content.size(), 0}}));
  EXPECT_EQ(gets("/p"), 0u);

  // A HEAD size of 0 and no file: complete as well, and no file is made.
  server.on_get("/vacio", testing::file_route(server, ""));
  std::filesystem::remove(dest);
  // The empty route makes HEAD report 0 bytes. With nothing on disk this already counts as
  // complete, and the destination must not be created.
  ASSERT_TRUE(run("/vacio").has_value());
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0, 0, 0}}));
  EXPECT_EQ(gets("/vacio"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(Download, ResumesWithRangeAndAppends) {
  server.on_get("/p", testing::file_route(server, content));
  write_file(dest, content.substr(0, 1000000));
  // With report_every at 0, the first report can be compared with the resume point. received
  // already includes the 1000000 held bytes, so it is larger than them.
  timings.report_every = 0ms;
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  ASSERT_EQ(gets("/p"), 1u);
  // The Range asks from the held size onward: 1000000 bytes held gives bytes=1000000-.
  EXPECT_EQ(get_requests()[0].range, "bytes=1000000-");
  ASSERT_FALSE(reports.empty());
  EXPECT_GT(reports.front().received, 1000000u);
  EXPECT_EQ(reports.front().expected, content.size());
}

TEST_F(Download, LongerDestinationIsDeletedAndFetchedWithoutRange) {
  server.on_get("/p", testing::file_route(server, content));
  // The destination is six bytes longer than the server's file, so it cannot be a prefix of it.
  // The tests expect it dropped and refetched with a plain GET.
  write_file(dest, content + "basura");
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  ASSERT_EQ(gets("/p"), 1u);
  EXPECT_EQ(get_requests()[0].range, "");
}

TEST_F(Download, ServerIgnoringRangeRewritesFromZero) {
  FileFaults f;
  f.ignore_range = true;
  // ignore_range makes the route answer every ranged GET with a full 200 body.
  server.on_get("/p", testing::file_route(server, content, f));
  write_file(dest, content.substr(0, 2000000));
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  // A Range was still requested. It is the full 200 answer that makes the download write from 0
  // instead of appending.
  EXPECT_EQ(get_requests().at(0).range, "bytes=2000000-");
  ASSERT_FALSE(reports.empty());
  // Counted from 0, not from the offset.
  EXPECT_EQ(reports.back(), (DownloadProgress{content.size(), content.size(), reports.back().bytes_per_sec}));
}

TEST_F(Download, PartialAnswerFromTheWrongOffsetStartsOver) {
  FileFaults f;
  f.range_from_zero = true;  // a cache that answers every range from byte 0
  server.on_get("/p", testing::file_route(server, content, f));
  server.on_head("/p", testing::status_route(405));  // no size: nothing else would notice
  write_file(dest, content.substr(0, 500000));
  // The first GET gets a 206 whose body starts at byte 0 instead of 500000. The download warns
  // once with the mismatch text, and the second GET fetches the whole file without Range.
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  auto g = get_requests();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].range, "bytes=500000-");
  EXPECT_EQ(g[1].range, "");
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(capture.contains(kMismatch));
}

// A 206 to "bytes=N-" is appended only when its Content-Range shows it starts
// at N; anything else (no Content-Range, another first byte, in any case of
// the unit) would splice the wrong bytes in. No HEAD size, so nothing else
// would notice.
TEST_F(Download, PartialAnswerIsAppendedOnlyWhenItsRangeStartsAtTheOffset) {
  // The file is 10000 bytes and the first 4000 are held, so a 206 counts only when its
  // Content-Range names 4000 as the first byte.
  const std::string file = content.substr(0, 10000);
  const std::string size = std::to_string(file.size());
  struct Row {
    std::string content_range;  // of the 206; empty: none sent
    bool from_offset;           // the body starts at the offset (else the whole file)
    bool appended;
  };
  for (const Row& row : std::vector<Row>{{"", false, false},
                                         {"Bytes 0-9999/" + size, false, false},
                                         {"BYTES 0-9999/" + size, false, false},
                                         {"bytes 0-9999/" + size, false, false},
                                         {"Bytes 4000-9999/" + size, true, true},
                                         {"BYTES 4000-9999/" + size, true, true}}) {
    SCOPED_TRACE(row.content_range);
    // Each row gets a new path, numbered by the requests seen so far, so gets() counts only that
    // row.
    const std::string path = "/p" + std::to_string(server.requests().size());
    server.on_head(path, testing::status_route(405));
    server.on_get(path, [&file, row](const httplib::Request& req, httplib::Response& res) {
      // The restart after a rejected 206 sends no Range, and it receives the whole file with a
      // plain 200.
      if (req.get_header_value("Range").empty()) return res.set_content(file, "application/octet-stream");
      res.status = 206;
      if (!row.content_range.empty()) res.set_header("Content-Range", row.content_range);
      res.set_content(row.from_offset ? file.substr(4000) : file, "application/octet-stream");
    });
    capture.clear();
    // Each row resets the destination to the 4000-byte prefix, because the previous row left the
    // full file behind.
    write_file(dest, file.substr(0, 4000));
    ASSERT_TRUE(run(path).has_value());
    EXPECT_EQ(read_file(dest).size(), file.size());
    EXPECT_TRUE(read_file(dest) == file);
    // An accepted 206 needs one GET. A rejected one needs a second, plain GET after the warning.
    EXPECT_EQ(gets(path), row.appended ? 1u : 2u);
    EXPECT_EQ(capture.contains(kMismatch), !row.appended);
  }
}

TEST_F(Download, RangeNotSatisfiable) {
  server.on_head("/p", testing::status_route(405));
  server.on_get("/p", testing::file_route(server, content));
  // The destination already holds every byte and HEAD gives no size, so the GET asks for bytes=N-
  // and is answered with 416.
  write_file(dest, content);
  ASSERT_TRUE(run("/p").has_value());  // "bytes */N" with N = what we hold: complete
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{content.size(), content.size(), 0}}));
  EXPECT_EQ(read_file(dest), content);

  // A different total: the file is not the server's, start again from 0.
  FileFaults f;
  // The 416 announces a total one byte larger than what is held, which marks the held file as not
  // the server's.
  f.total_in_416 = content.size() + 1;
  server.on_get("/q", testing::file_route(server, content, f));
  server.on_head("/q", testing::status_route(405));
  write_file(dest, content);
  ASSERT_TRUE(run("/q").has_value());
  EXPECT_EQ(read_file(dest), content);
  auto g = get_requests();
  // Three GETs in all: the single ranged one for /p above, then the ranged and the plain one for
  // /q.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[1].range, "bytes=" + std::to_string(content.size()) + "-");
  EXPECT_EQ(g[2].range, "");
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "Descarga de " + server.url("/q") + " interrumpida (" + std::string(kMismatch) + "); se reanuda"));

  // The unit's case does not matter.
  server.on_head("/r", testing::status_route(405));
  // This hand-made 416 uses an upper-case unit. Its total equals the held size, so it still counts
  // as complete after one GET.
  server.on_get("/r", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 416;
    res.set_header("Content-Range", "BYTES */" + std::to_string(content.size()));
  });
  reports.clear();
  ASSERT_TRUE(run("/r").has_value());
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{content.size(), content.size(), 0}}));
  EXPECT_EQ(gets("/r"), 1u);
}

TEST_F(Download, UnknownLengthMeansNoCompletenessTest) {
  FileFaults f;
  f.no_length = true;
  server.on_get("/p", testing::file_route(server, content, f));
  server.on_head("/p", testing::status_route(405));
  timings.report_every = 0ms;
  ASSERT_TRUE(run("/p").has_value());
  EXPECT_EQ(read_file(dest), content);
  // When neither HEAD nor GET gives a length, expected stays 0 in every report, including the
  // final one.
  for (const auto& r : reports) EXPECT_EQ(r.expected, 0u);
  EXPECT_EQ(reports.back().received, content.size());
}

TEST_F(Download, PeriodicReportsCarryTheRateAndTheFinalRepeatsIt) {
  FileFaults f;
  // Twelve 64 KiB pieces 40 ms apart take roughly half a second. With a 100 ms interval, that
  // leaves room for at least three reports.
  f.piece = 64 * 1024;
  f.piece_delay = 40ms;
  const std::string small = testing::make_content(12 * 64 * 1024);
  server.on_get("/p", testing::file_route(server, small, f));
  timings.report_every = 100ms;
  ASSERT_TRUE(run("/p").has_value());
  ASSERT_GE(reports.size(), 3u);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_GT(reports[i].bytes_per_sec, 0u);
    EXPECT_LT(reports[i].bytes_per_sec, 64u * 1024 * 1000 / 40 * 2);  // about one piece per 40 ms
  }
  // The final report repeats the rate of the last periodic report.
  EXPECT_EQ(reports.back().bytes_per_sec, reports[reports.size() - 2].bytes_per_sec);
  EXPECT_EQ(reports.back().received, small.size());
}

// The failure table: what each answer does to the attempts and the give-up.
struct FailureRow {
  // status is what every GET returns, attempts is the number of GETs expected before giving up,
  // and reason is the phrase the error text quotes.
  int status;
  std::size_t attempts;
  std::string reason;
};

TEST_F(Download, StatusFailuresGiveUpAtOnceOrAfterSixAttempts) {
  // 400, 403 and 404 end the download at the first attempt. 408, 429, 500 and 503 are retried
  // until six attempts have failed.
  const std::vector<FailureRow> rows = {
      {404, 1, "Not Found"},          {403, 1, "Forbidden"},
      {400, 1, "Bad Request"},        {408, 6, "Request Timeout"},
      {429, 6, "Too Many Requests"},  {500, 6, "Internal Server Error"},
      {503, 6, "Service Unavailable"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.status);
    const std::string path = "/s" + std::to_string(row.status);
    server.on_get(path, testing::status_route(row.status, "x"));
    capture.clear();
    auto r = run(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(gets(path), row.attempts);
    EXPECT_EQ(warnings(), row.attempts - 1);
    // The error text calls a status below 500 a client error and one from 500 a server error.
    const std::string kind = row.status < 500 ? "client" : "server";
    EXPECT_EQ(r.error().chain(), "No se pudo descargar " + server.url(path) + ": HTTP status " + kind + " error (" +
                                     std::to_string(row.status) + " " + row.reason + ") for url (" + server.url(path) +
                                     ")");
  }
}

TEST_F(Download, TransientFailuresAreRetriedSixTimes) {
  FileFaults stall;
  // Waiting 5 s before the first byte exceeds the 1 s stall limit, so every attempt stalls.
  stall.stall_before = 5s;
  server.on_get("/stall", testing::file_route(server, content, stall));
  FileFaults cut;
  // With cut_after at 0, the connection closes before any body byte, so the file never grows and
  // the retry count is never reset.
  cut.cut_after = 0;
  server.on_get("/cut", testing::file_route(server, content, cut));
  struct Row {
    std::string path;
    std::string cause;  // the chain below "No se pudo descargar URL: "
  };
  for (const Row& row : std::vector<Row>{{"/stall", "la descarga se quedo detenida"}, {"/cut", "Se corto la descarga: "}}) {
    SCOPED_TRACE(row.path);
    capture.clear();
    auto r = run(row.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(gets(row.path), 6u);
    EXPECT_EQ(warnings(), 5u);
    EXPECT_TRUE(r.error().chain().starts_with("No se pudo descargar " + server.url(row.path) + ": " + row.cause))
        << r.error().chain();
  }
}

// The stall limit also bounds the wait for an answer's head: a server that
// accepts and never answers fails each attempt, and the download gives up.
TEST_F(Download, SilentServerIsAStall) {
  testing::SilentServer silent;
  auto r = download_resumable(client, silent.url("/p"), dest, [](const DownloadProgress&) {}, timings);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().chain().starts_with("No se pudo descargar " + silent.url("/p") + ": la descarga se quedo detenida"))
      << r.error().chain();
  EXPECT_EQ(silent.accepted(), 12u);  // a HEAD and a GET in each of the six attempts
  EXPECT_EQ(warnings(), 5u);
}

TEST_F(Download, ConnectionAndFileFailuresAreRetried) {
  std::string url;
  {
    // The server is destroyed at the end of this scope, which leaves a URL whose port refuses
    // connections.
    HttpServer gone;
    url = gone.url("/p");
  }
  capture.clear();
  auto refused = download_resumable(client, url, dest, [](const DownloadProgress&) {}, timings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().chain().starts_with("No se pudo descargar " + url + ": error sending request for url (" + url + ")"));
  EXPECT_EQ(warnings(), 5u);

  server.on_get("/p", testing::file_route(server, content));
  capture.clear();
  // The parent folder does not exist, so opening the destination fails with ENOENT. This is
  // retried six times like a network failure.
  auto no_dir = download_resumable(client, server.url("/p"), tmp.path() / "falta" / "p.part",
                                   [](const DownloadProgress&) {}, timings);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().chain(), "No se pudo descargar " + server.url("/p") + ": No such file or directory (os error 2)");
  EXPECT_EQ(gets("/p"), 6u);

  server.clear_requests();
  // /dev/full can be opened but fails writes with ENOSPC. This part relies on a system that
  // provides that device.
  auto full = download_resumable(client, server.url("/p"), "/dev/full", [](const DownloadProgress&) {}, timings);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().chain(), "No se pudo descargar " + server.url("/p") + ": No space left on device (os error 28)");
  EXPECT_EQ(gets("/p"), 6u);
}

TEST_F(Download, WrongLengthIsIncomplete) {
  // HEAD announces one size, GET delivers another and ignores ranges.
  auto head_says = [](std::size_t n) {
    return [n](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(n, 'h'), "application/octet-stream");
    };
  };
  FileFaults f;
  f.ignore_range = true;
  server.on_get("/corto", testing::file_route(server, content.substr(0, 1000), f));
  server.on_head("/corto", head_says(2000));
  // HEAD says 2000 bytes, but GET sends 1000 and ignores Range, so every attempt ends short.
  auto shorter = run("/corto");
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().chain(),
            "No se pudo descargar " + server.url("/corto") + ": la descarga quedo incompleta (1000 de 2000 bytes)");
  EXPECT_EQ(gets("/corto"), 6u);  // the first attempt grew the file: the count started again at 1

  std::filesystem::remove(dest);
  server.on_get("/largo", testing::file_route(server, content.substr(0, 1000)));
  // A body longer than the HEAD size gets the same incomplete message, here 1000 of 500.
  server.on_head("/largo", head_says(500));
  auto longer = run("/largo");
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().chain(),
            "No se pudo descargar " + server.url("/largo") + ": la descarga quedo incompleta (1000 de 500 bytes)");
}

TEST_F(Download, GrowthResetsTheRetryCount) {
  // Attempts 1 and 2 fail without growth, 3 adds bytes and is cut, then only
  // failures: the count restarts at 1 after attempt 3, so five more follow.
  std::atomic<int> n{0};
  FileFaults cut;
  cut.cut_after = 4096;
  auto cutting = testing::file_route(server, content, cut);
  server.on_head("/p", testing::status_route(405));
  server.on_get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    // Only the third GET reaches the file route and writes 4096 bytes before the cut. Every other
    // GET is answered with 503.
    if (++n == 3) return cutting(req, res);
    res.status = 503;
  });
  auto r = run("/p");
  ASSERT_FALSE(r.has_value());
  // Two failures, the growing third attempt, then five more failures: 8 GETs in all and 7
  // warnings.
  EXPECT_EQ(n.load(), 8);
  EXPECT_EQ(std::filesystem::file_size(dest), 4096u);  // kept for the next call
  EXPECT_EQ(warnings(), 7u);

  // A download that keeps growing is retried past six failures and completes.
  server.on_head("/q", testing::status_route(405));
  FileFaults slice;
  // Each attempt adds a tenth of the file plus one byte, so ten attempts cover it even though
  // every one of them is cut.
  slice.cut_after = content.size() / 10 + 1;
  server.on_get("/q", testing::file_route(server, content, slice));
  std::filesystem::remove(dest);
  ASSERT_TRUE(run("/q").has_value());
  EXPECT_EQ(read_file(dest), content);
  EXPECT_GE(gets("/q"), 10u);
}

// Leading and trailing whitespace, a plus sign and leading zeros are accepted. Values above the
// u64 maximum, a minus sign, empty or blank text and any inner junk give nullopt.
TEST(DownloadParts, HeaderNumbers) {
  struct Row {
    std::string value;
    std::optional<std::uint64_t> want;
  };
  const std::vector<Row> rows = {
      {"123", 123},       {"  42\t", 42},     {"+7", 7},          {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt}, {"   ", std::nullopt}, {"1a2", std::nullopt}, {"1 2", std::nullopt}, {"++1", std::nullopt},
      {"1\x7f", std::nullopt},
  };
  for (const Row& row : rows) {
    http::Response resp;
    resp.headers.push_back({"Content-Length", row.value});
    // The name is looked up in lower case while the header was stored as Content-Length, so the
    // lookup must ignore case.
    EXPECT_EQ(parse_header_u64(resp, "content-length"), row.want) << '"' << row.value << '"';
  }
  // A response without the header gives nullopt.
  EXPECT_EQ(parse_header_u64(http::Response{}, "Content-Length"), std::nullopt);
}

TEST(DownloadParts, PermanentErrorsAndRate) {
  auto status_error = [](int s) {
    http::HttpError e;
    e.kind = http::HttpError::Kind::status;
    e.status = s;
    return AttemptError{Error("x"), e};
  };
  // Only status-kind errors from 400 to 499, other than 408 and 429, are permanent.
  for (int s : {400, 401, 403, 404, 410, 416, 499}) EXPECT_TRUE(is_permanent_http_error(status_error(s))) << s;
  for (int s : {408, 429, 500, 503, 599}) EXPECT_FALSE(is_permanent_http_error(status_error(s))) << s;
  http::HttpError other;
  other.kind = http::HttpError::Kind::request;
  other.status = 404;
  // A 404 of another kind is not permanent, and neither is an error with no HttpError attached,
  // whatever its text says.
  EXPECT_FALSE(is_permanent_http_error(AttemptError{Error("x"), other}));
  EXPECT_FALSE(is_permanent_http_error(AttemptError{Error("HTTP status client error (404 Not Found)"), std::nullopt}));

  // transfer_rate gives bytes per second: 1000 bytes in 0.5 s is 2000, and 3 bytes in 2 s
  // truncates to 1.
  EXPECT_EQ(transfer_rate(1000, 500ms), 2000u);
  EXPECT_EQ(transfer_rate(3, 2s), 1u);  // truncated
  // Zero bytes give 0 for any duration, even a negative one. Any bytes over zero time, or a
  // quotient past the u64 range, saturate at the maximum.
  EXPECT_EQ(transfer_rate(0, 0ns), 0u);
  EXPECT_EQ(transfer_rate(0, -1s), 0u);
  EXPECT_EQ(transfer_rate(1, 0ns), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(transfer_rate(std::numeric_limits<std::uint64_t>::max(), 1ns), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace taleno
