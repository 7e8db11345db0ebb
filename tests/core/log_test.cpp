/*
 * Checks the level filter: a spec gives a default level plus "target=level" overrides, where an
 * override covers a target and its "::" children only.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace taleno::log {
namespace {

TEST(Log, FilterByLevelAndTargetPrefix) {
  init("warn,taleno_launcher::patcher=info", "never");
  EXPECT_EQ(level_for("taleno_launcher"), spdlog::level::warn);
  EXPECT_EQ(level_for("taleno_launcher::patcher"), spdlog::level::info);
  // "patcherx" only shares letters with "patcher", so it keeps the default warn.
  EXPECT_EQ(level_for("taleno_launcher::patcherx"), spdlog::level::warn);
  Capture cap;
  LOG_INFO("taleno_launcher", "oculto");
  LOG_INFO("taleno_launcher::patcher", "visible {}", 1);
  LOG_WARN("taleno_launcher", "aviso");
  EXPECT_FALSE(cap.contains("oculto"));
  EXPECT_TRUE(cap.has(spdlog::level::info, "visible 1"));
  EXPECT_TRUE(cap.has(spdlog::level::warn, "aviso"));
  // An empty spec sets info, both as looked up and on the logger itself.
  init("", "never");
  EXPECT_EQ(level_for("taleno_launcher"), spdlog::level::info);
  EXPECT_EQ(get("taleno_launcher").level(), spdlog::level::info);
}

}  // namespace
}  // namespace taleno::log
