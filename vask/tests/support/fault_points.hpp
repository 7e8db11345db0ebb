// Fails a piece of work's n-th write-like system call with a chosen error, as
// a full disk (ENOSPC) or a failing one (EIO) would: the work runs in a
// forked child that the test traces (ptrace, with every thread the child
// starts), and the chosen call is skipped at its entry and returns the error.
// Only calls on files below one folder count: write, pwrite, writev, pwritev,
// copy_file_range and sendfile into such a file, ftruncate, truncate,
// fallocate, fsync, fdatasync and sync_file_range on one, syncfs through
// one, and a rename of or over one. Once, or that call and every later one. A kernel copy
// (copy_file_range, sendfile) that fails once is a disk refusing those bytes:
// the plain write that follows into the same file, should the work fall back
// to one, fails as well.
//
//   for (std::size_t n = 0;; ++n) {
//     FaultEnd end = run_failing_at({n, ENOSPC, FaultSpan::once, client}, [&] { return apply() ? 0 : 1; });
//     if (end.failed == 0) break;        // the work made n calls or fewer
//     ... check what the failure left; end.first_failed says which call it was ...
//   }
// The body's return value is the child's exit status (it leaves with _exit,
// running no exit handlers). Failures of the tracing itself abort the test
// program with a message: a test that cannot inject must not pass.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vask::testing {

enum class FaultSpan { once, from_then_on };

struct Fault {
  std::size_t n = 0;  // the first call to fail, counted from 0
  int error = 0;      // the errno it returns (ENOSPC, EIO)
  FaultSpan span = FaultSpan::once;
  std::filesystem::path under;  // only calls on files below this folder count
};

struct FaultEnd {
  int exit_status = -1;       // the body's result
  std::size_t calls = 0;      // the write-like calls below the folder that the body made
  std::size_t failed = 0;     // how many of them were made to fail
  std::string first_failed;   // "fsync /tmp/x/data.grf", say; empty when none failed
  bool failed_off_main = false;  // the first failed call came from a thread the body started
};

FaultEnd run_failing_at(const Fault& fault, const std::function<int()>& body);

// Every write-like call below `under` that the body makes, in order, as
// first_failed names them (nothing fails).
std::vector<std::string> write_calls(const std::filesystem::path& under, const std::function<int()>& body);

}  // namespace vask::testing
