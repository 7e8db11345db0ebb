// The launcher's task runtime: two pools of threads.
//
// - Tasks (`spawn_task`): one command body or one run each. A task "awaits"
//   by blocking its own thread, so the task pool grows with the number of
//   tasks in flight instead of queueing them behind one another.
// - Blocking work (`spawn_blocking`): patch application, external programs,
//   anything a task wants to wait for without doing it on its own thread.
//
// Both return a JoinHandle. Dropping the handle detaches the work; join()
// waits and gives the body's value, or a join failure (an Error) when the
// body threw or never ran because the runtime was shutting down.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace taleno {

// The text of a join failure for a body that ended with an exception.
std::string join_failure_text(std::exception_ptr ep);

// Logs a body that ended with an exception, so that a detached task's
// failure is seen even when nobody joins it.
void log_body_failure(std::exception_ptr ep);

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::future<T> future) : future_(std::move(future)) {}

  bool valid() const { return future_.valid(); }

  // Waits for the body. A body that threw, or work dropped before it ran,
  // gives an error whose text says so.
  Result<T> join() {
    if (!future_.valid()) return std::unexpected(Error("la tarea ya no existe"));
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (...) {
      return std::unexpected(Error(join_failure_text(std::current_exception())));
    }
  }

  // True when the body has ended within `timeout` (join() then does not block).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    return future_.valid() && future_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::future<T> future_;
};

// A pool of worker threads that grows on demand up to `max_threads` and lets
// idle workers go after `keep_alive`. Work queued while every worker is busy
// and the limit is reached waits for the next free worker.
class ThreadPool {
 public:
  using Job = std::function<void()>;

  ThreadPool(std::string name, std::size_t max_threads,
             std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~ThreadPool();  // runs the queued jobs that no worker took yet, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(Job job);

  // Number of live worker threads (for tests and diagnostics).
  std::size_t threads() const;

  struct Shared;  // the workers' shared state (defined in runtime.cpp)

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's runtime: the task pool and the blocking pool.
class Runtime {
 public:
  Runtime();

  // The one runtime of the process. It is never destroyed: when the
  // launcher exits during a run, its tasks end with the process.
  static Runtime& global();

  ThreadPool& tasks() { return tasks_; }
  ThreadPool& blocking() { return blocking_; }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

namespace detail {

template <class F>
auto submit_to(ThreadPool& pool, F&& fn) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  // std::function needs a copyable callable; the packaged task lives behind a shared_ptr.
  auto task = std::make_shared<std::packaged_task<T()>>([body = std::forward<F>(fn)]() mutable -> T {
    try {
      return body();
    } catch (...) {
      log_body_failure(std::current_exception());
      throw;
    }
  });
  JoinHandle<T> handle(task->get_future());
  pool.submit([task] { (*task)(); });
  return handle;
}

}  // namespace detail

// Starts `fn` as a task of the process runtime.
template <class F>
auto spawn_task(F&& fn) {
  return detail::submit_to(Runtime::global().tasks(), std::forward<F>(fn));
}

// Starts `fn` on the blocking pool of the process runtime.
template <class F>
auto spawn_blocking(F&& fn) {
  return detail::submit_to(Runtime::global().blocking(), std::forward<F>(fn));
}

}  // namespace taleno
