/*
 * Checks the SHA-256 file helpers and the verified download built on them. sha256_file is compared
 * against fixed digests, and its open and read failures are checked. verify_download_digest keeps
 * a file whose digest matches and deletes one that does not, and part_path_for derives the
 * temporary name. The DownloadVerified fixture drives download_verified against a loopback HTTP
 * server that serves a 200000-byte body. Its tests check what each outcome leaves behind: the
 * target, the part file, the requests made and the status events.
 */
#include "mac/verified.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// The first row pairs this digest with empty content; the verify test reuses it as the matching
// digest for an empty part file.
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256File, KnownDigestsAndErrors) {
  testing::TempFolder tmp;
  struct Row {
    std::string content;
    std::string digest;
  };
  const std::vector<Row> rows = {
      {"", std::string(kEmpty)},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},  // many 8 KiB reads
  };
  // Every row overwrites the same file, so each digest is of that row's content alone.
  for (const Row& row : rows) {
    write_file(tmp.path() / "f", row.content);
    EXPECT_EQ(sha256_file(tmp.path() / "f"), row.digest);
  }
  // A missing file fails at open, and the chain puts the path before the system's error text.
  const auto missing = tmp.path() / "falta";
  auto r = sha256_file(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "No se pudo abrir " + missing.string() + ": No such file or directory (os error 2)");
  auto dir = sha256_file(tmp.path());  // opens, but reading a folder fails
  ASSERT_FALSE(dir.has_value());
  // A read failure carries only the system text and no path, unlike the open failure above.
  EXPECT_EQ(dir.error().chain(), "Is a directory (os error 21)");
}

TEST(VerifyDownloadDigest, MatchKeepsMismatchDeletes) {
  testing::TempFolder tmp;
  const auto f = tmp.path() / "d3d9.part";
  write_file(f, "");
  // An empty file with its matching digest passes, and the file is left where it is.
  EXPECT_TRUE(verify_download_digest(f, kEmpty).has_value());
  EXPECT_TRUE(std::filesystem::exists(f));

  write_file(f, "abc");
  // Sixty-four zeros has a digest's length but is not the digest of "abc", so the check must fail.
  const std::string wrong(64, '0');
  auto r = verify_download_digest(f, wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), f.string() + " llego corrupto (sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                                            ", se esperaba " + wrong + "); se volvera a bajar");
  // The mismatch is a leaf error that wraps no cause.
  EXPECT_EQ(r.error().cause(), nullptr);
  // The mismatching file is removed, so the next attempt starts from nothing.
  EXPECT_FALSE(std::filesystem::exists(f));

  auto missing = verify_download_digest(tmp.path() / "falta", wrong);
  ASSERT_FALSE(missing.has_value());
  // An unopenable file surfaces the open error from sha256_file, not a mismatch.
  EXPECT_TRUE(missing.error().chain().starts_with("No se pudo abrir "));
}

TEST(PartPath, ReplacesOrAddsTheExtension) {
  // Only the last extension is swapped, so "wine.tar.xz" becomes "wine.tar.part"; a name without
  // an extension gets ".part" appended.
  EXPECT_EQ(part_path_for("/t/herramientas/d3d9.dll"), "/t/herramientas/d3d9.part");
  EXPECT_EQ(part_path_for("/t/herramientas/x87sidecar"), "/t/herramientas/x87sidecar.part");
  EXPECT_EQ(part_path_for("/t/wine.tar.xz"), "/t/wine.tar.part");
}

class DownloadVerified : public ::testing::Test {
 protected:
  DownloadVerified() : client(testing::loopback_client()) {
    // A 1 ms pause keeps the retries in the failure tests from slowing the suite.
    timings.retry_pause = 1ms;
    server.on_get("/d3d9.dll", testing::file_route(server, good));
  }
  Result<void> run(const std::string& path = "/d3d9.dll") {
    return download_verified(client, server.url(path), digest, target, app, timings);
  }

  testing::HttpServer server;
  http::Client client;
  DownloadTimings timings;
  testing::RecordingApp app;
  testing::TempFolder tmp;
  // Members initialise in declaration order, so tmp must come before target and part, and good
  // before digest.
  const std::filesystem::path target = tmp.path() / "d3d9.dll";
  const std::filesystem::path part = tmp.path() / "d3d9.part";
  const std::string good = testing::make_content(200000, 7);
  // The expected digest comes from sha256_file itself, so the tests check the download path, not
  // the hash.
  const std::string digest = sha256_file_of(good);

  // This uses its own temporary folder, so the fixture's folder starts empty.
  static std::string sha256_file_of(const std::string& content) {
    testing::TempFolder t;
    write_file(t.path() / "x", content);
    return sha256_file(t.path() / "x").value();
  }
};

// The target already matches the digest, so there is no request, no event and no rewrite, and the
// modification time is unchanged.
TEST_F(DownloadVerified, UpToDateTargetIsLeftAlone) {
  write_file(target, good);
  const auto before = std::filesystem::last_write_time(target);
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(std::filesystem::last_write_time(target), before);
}

TEST_F(DownloadVerified, StaleTargetIsReplacedAndLeftoverPartIsNotResumed) {
  write_file(target, "vieja");
  write_file(part, good.substr(0, 1000) + "x");  // an earlier interrupted call, with a wrong byte
  ASSERT_TRUE(run().has_value()) << run().error().chain();
  EXPECT_EQ(read_file(target), good);
  EXPECT_FALSE(std::filesystem::exists(part));
  // No request carried a Range header: the leftover part with its wrong byte was fetched afresh,
  // not resumed.
  for (const auto& r : server.requests()) EXPECT_EQ(r.range, "");
  auto payloads = app.payloads("patcher://status");
  ASSERT_FALSE(payloads.empty());
  // The last status reports the "herramientas" step and the full 200000 bytes received.
  EXPECT_NE(payloads.back().find("\"step\":\"herramientas\""), std::string::npos) << payloads.back();
  EXPECT_NE(payloads.back().find("\"received\":200000"), std::string::npos) << payloads.back();
}

TEST_F(DownloadVerified, WrongFileIsDeletedAndTheOldTargetStays) {
  const std::string other = testing::make_content(5000, 8);
  server.on_get("/otro.dll", testing::file_route(server, other));
  write_file(target, "vieja");
  // /otro.dll serves 5000 different bytes under the d3d9 target name and the good digest.
  auto r = run("/otro.dll");
  ASSERT_FALSE(r.has_value());
  // The error names the part file, not the target, and the old target survives because the digest
  // is checked on the part.
  EXPECT_EQ(r.error().chain(), part.string() + " llego corrupto (sha256 " + sha256_file_of(other) + ", se esperaba " +
                                   digest + "); se volvera a bajar");
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_EQ(read_file(target), "vieja");
}

TEST_F(DownloadVerified, DownloadFailureKeepsThePartFile) {
  // The first answer is cut after 1000 bytes, every later one is a 503.
  testing::FileFaults cut;
  cut.cut_after = 1000;
  auto cutting = testing::file_route(server, good, cut);
  std::atomic<int> n{0};
  server.on_head("/roto.dll", testing::status_route(405));
  server.on_get("/roto.dll", [&](const httplib::Request& req, httplib::Response& res) {
    // n counts the GETs, and only the first is served, cut after 1000 bytes.
    if (++n == 1) return cutting(req, res);
    res.status = 503;
  });
  write_file(target, "vieja");
  auto r = run("/roto.dll");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().chain().starts_with("No se pudo descargar " + server.url("/roto.dll") + ": HTTP status server error"))
      << r.error().chain();
  // The 1000 bytes received before the cut stay in the part file after the later 503 answers.
  EXPECT_EQ(std::filesystem::file_size(part), 1000u);
  EXPECT_EQ(read_file(target), "vieja");
}

}  // namespace
}  // namespace taleno
