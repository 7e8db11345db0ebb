#include <gtest/gtest.h>

#include <string>

#include "vask/grf_entry.hpp"

using namespace vask;

namespace {

GrfEntry entry(std::string_view name, std::uint32_t real_size) {
  GrfEntry e;
  e.name = name;
  e.real_size = real_size;
  return e;
}

}  // namespace

// The map holds its own copy of every inserted name, and moving the map
// keeps those copies valid (ASan reports any view left dangling).
TEST(GrfEntryMap, HoldsTheNamesItIsGiven) {
  GrfEntryMap moved_from;
  for (int i = 0; i < 500; ++i) {
    std::string name = "data\\caf\xC3\xA9\\" + std::to_string(i) + ".bmp";  // freed after the call
    moved_from.insert_or_assign(entry(name, static_cast<std::uint32_t>(i)));
  }
  {
    std::string again = "data\\caf\xC3\xA9\\7.bmp";
    moved_from.insert_or_assign(entry(again, 7000));  // replaces, keeps the count
  }
  GrfEntryMap map = std::move(moved_from);
  ASSERT_EQ(map.size(), 500u);
  EXPECT_EQ(map.at("data\\caf\xC3\xA9\\7.bmp").real_size, 7000u);
  EXPECT_EQ(map.at("data\\caf\xC3\xA9\\499.bmp").real_size, 499u);
  std::size_t seen = 0;
  for (const auto& [name, e] : map) {
    EXPECT_EQ(name, e.name);
    EXPECT_TRUE(name.starts_with("data\\caf\xC3\xA9\\")) << name;
    ++seen;
  }
  EXPECT_EQ(seen, 500u);
  // Names windows-1252 cannot hold are never stored ones, and lookups of them
  // simply miss; so does text that is not UTF-8.
  map.insert_or_assign(entry("\xED\x95\x9C.txt", 1));
  EXPECT_EQ(map.at("\xED\x95\x9C.txt").real_size, 1u);
  EXPECT_FALSE(map.contains("\xED\x95\x9D.txt"));
  EXPECT_FALSE(map.contains("data\\caf\xE9\\7.bmp"));
  EXPECT_FALSE(map.contains(""));
  map.insert_or_assign(entry("", 2));
  EXPECT_EQ(map.at("").real_size, 2u);
}
