// Ends a piece of work with SIGKILL at each of its changes to files in turn
// (or makes that change fail),
// the way a player's machine may end it: the work runs in a forked child
// that the test traces (ptrace) and kills when it is about to make its n-th
// file-changing system call (write, pwrite, copy_file_range, ftruncate,
// fsync, fdatasync, unlink, rename, an open that creates or truncates).
//
//   for (std::size_t n = 0;; ++n) {
//     ChildEnd end = run_killed_at(n, [&] { return apply(...) ? 0 : 1; });
//     if (end.finished) break;           // the work made fewer than n + 1 changes
//     ... check what the kill left ...
//   }
// The body runs in the child; its return value is the child's exit status
// (the child leaves with _exit, running no exit handlers). Threads the body
// starts are not traced. Failures of the tracing itself abort the test
// program with a message: a test that cannot kill must not pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vask::testing {

struct ChildEnd {
  bool finished = false;  // the body returned before its n-th change
  int exit_status = -1;   // the body's result when it returned (killed: -1)
  // When killed: the system call it was about to make, and its arguments.
  long syscall = -1;
  std::array<std::uint64_t, 6> args{};
};

ChildEnd run_killed_at(std::size_t n, const std::function<int()>& body);

// The same walk, but the n-th file-changing call fails with `err` (it is not
// made) instead of ending the child: only that call, or that one and every
// later one (`from_then_on`: a disk that keeps failing). `finished` is true
// once the body makes fewer than n + 1 such calls (x86-64 only).
ChildEnd run_failing_at(std::size_t n, int err, bool from_then_on, const std::function<int()>& body);

// Runs the body in a forked child whose files cannot grow past `limit`
// bytes: a write beyond it fails with EFBIG, the way one fails on a full
// disk. The body's result.
int run_with_file_size_limit(std::uint64_t limit, const std::function<int()>& body);

}  // namespace vask::testing
