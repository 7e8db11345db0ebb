// The single-instance guard over its Unix socket, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "shell/single_instance.hpp"
#include "support/mac_home.hpp"

namespace taleno::shell {
namespace {

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsToTheRunningCopy) {
  testing::MacHome home;
  const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.launcher");
  EXPECT_EQ(path.filename(), "ro.talenoro.launcher.sock");

  Received got;
  std::optional<SingleInstance> first;
  Result<bool> handed = claim_single_instance(path, {{"a"}, "/"}, [&](const SecondLaunch& l) {
    std::lock_guard lock(got.mutex);
    got.launches.push_back(l);
    got.cv.notify_all();
  }, first);
  ASSERT_TRUE(handed);
  EXPECT_FALSE(*handed);  // nobody was running: this one is now the running copy
  ASSERT_TRUE(first);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::optional<SingleInstance> second;
  Result<bool> again = claim_single_instance(path, {{"Taleno-Launcher", "--hola"}, "/tmp/x"}, [](auto&) {}, second);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_FALSE(second);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"Taleno-Launcher", "--hola"}));
  EXPECT_EQ(got.launches[0].cwd, "/tmp/x");
}

TEST(SingleInstance, AStaleSocketOfACopyThatDiedIsTakenOver) {
  testing::MacHome home;
  const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.demo.lch");
  {
    // A socket file that nobody listens on.
    Result<SingleInstance> dead = SingleInstance::listen(path, [](auto&) {});
    ASSERT_TRUE(dead);
  }
  // The listener's descriptor lives on in its task; a plain file stands in for the leftover name.
  std::filesystem::remove(path);
  { std::ofstream(path) << ""; }
  Result<bool> handed = SingleInstance::hand_over(path, {});
  ASSERT_TRUE(handed) << handed.error().chain();
  EXPECT_FALSE(*handed);
  std::optional<SingleInstance> guard;
  Result<bool> claimed = claim_single_instance(path, {}, [](auto&) {}, guard);
  ASSERT_TRUE(claimed) << claimed.error().chain();
  EXPECT_FALSE(*claimed);
  EXPECT_TRUE(guard);
}

}  // namespace
}  // namespace taleno::shell
