#include "core/runtime.hpp"

#include "core/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace taleno {
namespace {

TEST(Runtime, BlockingJobGivesItsValue) {
  auto handle = spawn_blocking([] { return 41 + 1; });
  auto got = handle.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
}

TEST(Runtime, BodyThatThrowsIsAJoinFailure) {
  log::Capture capture;
  auto handle = spawn_blocking([]() -> int { throw std::runtime_error("roto"); });
  auto got = handle.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain(), "la tarea termino de forma anormal: roto");
  // Logged as well, for detached tasks that nobody joins.
  EXPECT_TRUE(capture.has(spdlog::level::err, "Una tarea se detuvo: la tarea termino de forma anormal: roto"));

  auto task = spawn_task([] { throw 7; });
  auto joined = task.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().chain(), "la tarea termino de forma anormal");
}

TEST(Runtime, ResultBodyKeepsItsOwnErrorApartFromJoinFailures) {
  auto handle = spawn_blocking([]() -> Result<int> { return std::unexpected(Error("propio")); });
  auto got = handle.join();
  ASSERT_TRUE(got.has_value());  // the body ran to its end
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().chain(), "propio");
}

TEST(Runtime, TaskAwaitsBlockingWorkWithoutStarvingOthers) {
  // Every task waits on blocking work that only finishes once all tasks have
  // started: a pool that queued tasks behind one another would never finish.
  constexpr int kTasks = 12;
  std::atomic<int> started{0};
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(spawn_task([&started, i] {
      ++started;
      auto job = spawn_blocking([&started] {
        while (started.load() < kTasks) std::this_thread::yield();
        return 1;
      });
      return *job.join() + i;
    }));
  }
  int sum = 0;
  for (auto& t : tasks) sum += *t.join();
  EXPECT_EQ(sum, kTasks + kTasks * (kTasks - 1) / 2);
}

TEST(Runtime, IdleWorkersLeaveAfterKeepAlive) {
  ThreadPool pool("prueba", 4, std::chrono::milliseconds(20));
  auto h = detail::submit_to(pool, [] { return 3; });
  EXPECT_EQ(*h.join(), 3);
  for (int i = 0; i < 200 && pool.threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace taleno
