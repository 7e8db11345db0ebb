// The start shared by the tests that trace a piece of work system call by
// system call: the work forked into a child that stops for its tracer.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vask::testing {

// Forks; the child stops until traced, then runs `body` and leaves with _exit
// and its result. Returns once the child is stopped and traced with
// `options` (PTRACE_O_*), before it has run anything of `body`.
pid_t start_traced_child(const std::function<int()>& body, long options);

// Ends the test program with the system's message: a test that cannot trace
// must not pass.
[[noreturn]] void trace_failure(const char* what);

}  // namespace vask::testing
