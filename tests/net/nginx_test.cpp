// Downloads from a real nginx: what actually travels when a download is cut
// and resumed, read from nginx's own access log.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "descarga/download.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/nginx.hpp"

namespace taleno {
namespace {

using namespace std::chrono_literals;
using testing::Nginx;
using testing::NginxLogLine;

// The fixture serves a 6 MiB file from a temporary web root through a real nginx. Every test is
// skipped when nginx is not installed.
class NginxDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::nginx_program()) GTEST_SKIP() << "nginx is not installed";
    std::filesystem::create_directories(root);
    testing::write_file(root / "parche.thor", content);
    // The 20 ms pause keeps the six failing attempts after the kill short.
    timings.retry_pause = 20ms;
    // With report_every at 0, progress reaches the callbacks without waiting for a periodic
    // interval.
    timings.report_every = 0ms;
  }

  // The GET lines, once the log holds `lines` lines in all.
  std::vector<NginxLogLine> gets(const Nginx& n, std::size_t lines) const {
    std::vector<NginxLogLine> out;
    // access_log is given the total line count, HEAD lines included, and only the GET lines are
    // kept.
    for (auto& l : n.access_log(lines))
      if (l.method == "GET") out.push_back(l);
    return out;
  }

  testing::TempFolder tmp;
  const std::filesystem::path root = tmp.path() / "www";
  const std::filesystem::path dest = tmp.path() / "parche.thor.part";
  const std::string content = testing::make_content(6 * 1024 * 1024, 3);
  const http::Client client = testing::loopback_client();
  DownloadTimings timings;
};

TEST_F(NginxDownload, KilledServerThenResumeFetchesOnlyTheMissingBytes) {
  // A slow server, killed once the destination holds 1 MiB.
  auto slow = Nginx::start(root, "limit_rate 2m;");
  ASSERT_NE(slow, nullptr);
  std::atomic<bool> killed{false};
  auto cut = download_resumable(client, slow->url("/parche.thor"), dest, [&](const DownloadProgress& p) {
    // exchange makes the kill happen once, even though later reports also pass 1 MiB.
    if (p.received >= 1024 * 1024 && !killed.exchange(true)) slow->kill();
  }, timings);
  ASSERT_TRUE(killed.load());
  ASSERT_FALSE(cut.has_value());  // nobody answers any more: given up after six attempts
  // Whatever reached the disk before the kill is kept, and it must be an exact prefix of the
  // content.
  const std::uint64_t held = std::filesystem::file_size(dest);
  ASSERT_GE(held, 1024u * 1024);
  ASSERT_LT(held, content.size());
  EXPECT_EQ(testing::read_file(dest), content.substr(0, held));

  auto fresh = Nginx::start(root);
  ASSERT_NE(fresh, nullptr);
  std::vector<DownloadProgress> reports;
  auto done = download_resumable(client, fresh->url("/parche.thor"), dest,
                                 [&](const DownloadProgress& p) { reports.push_back(p); }, timings);
  ASSERT_TRUE(done.has_value()) << done.error().chain();
  EXPECT_EQ(testing::read_file(dest), content);
  auto g = gets(*fresh, 2);  // HEAD and GET
  ASSERT_EQ(g.size(), 1u);
  // The resumed GET asks from exactly the held size. nginx answers 206 and sends only the missing
  // bytes.
  EXPECT_EQ(g[0].range, "bytes=" + std::to_string(held) + "-");
  EXPECT_EQ(g[0].status, 206);
  EXPECT_EQ(g[0].bytes_sent, content.size() - held);
  ASSERT_FALSE(reports.empty());
  EXPECT_GT(reports.front().received, held);
  // The final report counts the whole file, not just the bytes of the resumed GET.
  EXPECT_EQ(reports.back(), (DownloadProgress{content.size(), content.size(), reports.back().bytes_per_sec}));
}

TEST_F(NginxDownload, CompletePartFileIsRecognisedWithoutGet) {
  auto n = Nginx::start(root);
  ASSERT_NE(n, nullptr);
  testing::write_file(dest, content);
  std::vector<DownloadProgress> reports;
  ASSERT_TRUE(download_resumable(client, n->url("/parche.thor"), dest,
                                 [&](const DownloadProgress& p) { reports.push_back(p); }, timings)
                  .has_value());
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{content.size(), content.size(), 0}}));
  // This first waits until the HEAD line has been logged.
  auto log = n->access_log(1);
  std::this_thread::sleep_for(50ms);  // a GET line, had there been one, may come a little later
  log = n->access_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[0].status, 200);
}

TEST_F(NginxDownload, FreshDownloadAndMissingFile) {
  auto n = Nginx::start(root);
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(download_resumable(client, n->url("/parche.thor"), dest, [](const DownloadProgress&) {}, timings)
                  .has_value());
  EXPECT_EQ(testing::read_file(dest), content);
  auto g = gets(*n, 2);
  ASSERT_EQ(g.size(), 1u);
  // A "-" in the range field marks a GET sent without a Range header.
  EXPECT_EQ(g[0].range, "-");
  // The fresh download transfers the whole file in that single GET.
  EXPECT_EQ(g[0].bytes_sent, content.size());

  auto missing = download_resumable(client, n->url("/falta.thor"), tmp.path() / "falta.part",
                                    [](const DownloadProgress&) {}, timings);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(), "No se pudo descargar " + n->url("/falta.thor") +
                                         ": HTTP status client error (404 Not Found) for url (" + n->url("/falta.thor") + ")");
  EXPECT_EQ(gets(*n, 4).size(), 2u);  // HEAD and GET of each: the 404 was not retried
}

}  // namespace
}  // namespace taleno
