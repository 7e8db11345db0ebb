#include "updater/relaunch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace taleno::updater {
namespace {

TEST(Relaunch, FindsTheRunningExecutable) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error().chain();
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  EXPECT_EQ(exe->filename(), "updater_tests");
}

TEST(Relaunch, AProgramThatCannotBeExecutedIsAnError) {
  Error e = exec_launcher("/nonexistent/Taleno-Launcher");
  EXPECT_EQ(e.chain(), "could not execute /nonexistent/Taleno-Launcher: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace taleno::updater
