// The fault-injecting set-up fails exactly the calls it says, on files below
// its folder only, in every thread of the work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "fault_points.hpp"
#include "fixture_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vask::testing::FaultSpan;
using vask::testing::run_failing_at;
using vask::testing::TempDir;

// The child's exit status: bit i set when step i failed (write inside, write
// outside, fsync inside, rename inside, pwrite from a thread), then one bit
// for each error seen: 32 ENOSPC, 64 EIO, 128 another.
int steps(const fs::path& inside, const fs::path& outside) {
  int results = 0;
  int step = 0;
  auto note = [&](bool ok) {
    if (!ok) results |= (1 << step) | (errno == ENOSPC ? 32 : errno == EIO ? 64 : 128);
    ++step;
  };
  const int in = ::open((inside / "a").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int out = ::open((outside / "b").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  note(::write(in, "x", 1) == 1);
  note(::write(out, "y", 1) == 1);
  note(::fsync(in) == 0);
  note(::rename((inside / "a").c_str(), (inside / "c").c_str()) == 0);
  bool threaded = false;
  int thread_errno = 0;
  std::thread([&] {
    threaded = ::pwrite(in, "z", 1, 1) == 1;
    thread_errno = errno;
  }).join();
  errno = thread_errno;
  note(threaded);
  ::close(in);
  ::close(out);
  return results;
}

TEST(FaultPoints, FailsTheNthCallBelowTheFolderOnceOrFromThenOn) {
  TempDir root;
  const fs::path inside = root / "dentro", outside = root / "fuera";
  fs::create_directories(inside);
  fs::create_directories(outside);
  auto body = [&] { return steps(inside, outside); };
  // The outside write (step 1) never counts; the calls inside are the
  // write, fsync, rename and pwrite.
  struct Case {
    std::size_t n;
    int error;
    FaultSpan span;
    int want;
    std::size_t failed;
  } cases[] = {
      {0, ENOSPC, FaultSpan::once, 0b00001 | 32, 1},
      {1, EIO, FaultSpan::once, 0b00100 | 64, 1},
      {2, ENOSPC, FaultSpan::once, 0b01000 | 32, 1},
      {3, EIO, FaultSpan::once, 0b10000 | 64, 1},
      {1, ENOSPC, FaultSpan::from_then_on, 0b11100 | 32, 3},
      {4, EIO, FaultSpan::once, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto end = run_failing_at({c.n, c.error, c.span, inside}, body);
    EXPECT_EQ(end.exit_status, c.want);
    EXPECT_EQ(end.calls, 4u);
    EXPECT_EQ(end.failed, c.failed);
    EXPECT_EQ(end.failed_off_main, c.n == 3 && c.failed > 0);
  }
  const auto third = run_failing_at({2, EIO, FaultSpan::once, inside}, body);
  EXPECT_EQ(third.first_failed, "rename " + (inside / "a").string() + " " + (inside / "c").string());
  EXPECT_EQ(vask::testing::write_calls(inside, body),
            (std::vector<std::string>{"write " + (inside / "a").string(), "fsync " + (inside / "a").string(),
                                      "rename " + (inside / "a").string() + " " + (inside / "c").string(),
                                      "pwrite " + (inside / "c").string()}));
}

// A kernel copy refused once is the disk refusing those bytes: the plain
// write that falls back to writing them into the same file fails too.
TEST(FaultPoints, AFailedKernelCopyFailsItsFallbackWrite) {
  TempDir root;
  const fs::path from = root / "origen", to = root / "dentro" / "destino";
  fs::create_directories(to.parent_path());
  vask::testing::write_file(from, vask::testing::Bytes(100, 7));
  const auto end = run_failing_at({0, ENOSPC, FaultSpan::once, to.parent_path()}, [&] {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool copied = ::copy_file_range(in, nullptr, out, nullptr, 100, 0) == 100;
    char buf[100];
    const bool read_back = ::pread(in, buf, sizeof buf, 0) == 100;
    const bool fallback = ::write(out, buf, sizeof buf) == 100;
    const bool later = ::write(out, buf, sizeof buf) == 100;
    return (copied ? 1 : 0) | (read_back ? 2 : 0) | (fallback ? 4 : 0) | (later ? 8 : 0);
  });
  EXPECT_EQ(end.exit_status, 2 | 8);
  EXPECT_EQ(end.failed, 2u);
}

}  // namespace
