#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The index keys names by this hash: every byte of a name, at every length
// and place (inside each block, across the blocks the hash reads twice, at
// the end), must change it, or names that differ there pile into one chain.
TEST(GrfEntryMap, EveryByteOfANameChangesItsHash) {
  for (std::size_t len = 1; len <= 100; ++len) {
    std::vector<std::uint8_t> name(len);
    for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<std::uint8_t>('a' + i % 26);
    const std::uint32_t base = GrfEntryMap::hash_stored(name);
    for (std::size_t at = 0; at < len; ++at) {
      for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        std::vector<std::uint8_t> changed = name;
        changed[at] ^= flip;
        EXPECT_NE(GrfEntryMap::hash_stored(changed), base) << "length " << len << ", byte " << at;
      }
    }
    // A longer name is another name, even with a NUL-like zero byte added.
    std::vector<std::uint8_t> longer = name;
    longer.push_back(0);
    EXPECT_NE(GrfEntryMap::hash_stored(longer), base) << "length " << len;
  }
}
