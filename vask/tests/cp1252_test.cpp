#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grf/cp1252.hpp"

using namespace vask;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The one-pass decoder a table's names go through: the NUL in every place of
// a word and of the first three 16-byte steps, high bytes before and after
// it, and no NUL in a whole word.
TEST(Cp1252, DecodesUpToTheNulInOnePass) {
  for (std::size_t len = 0; len < 48; ++len) {
    for (const std::uint8_t high : {std::uint8_t{0}, std::uint8_t{0x80}, std::uint8_t{0xE9}}) {
      SCOPED_TRACE(testing::Message() << "length " << len << " high byte " << int{high});
      Bytes name;
      for (std::size_t i = 0; i < len; ++i)
        name.push_back(high != 0 && i % 5 == 3 ? high : static_cast<std::uint8_t>('a' + i));
      // After the NUL: a 0x01 (which the NUL search must not take for a
      // NUL) and high bytes that are not the name's.
      Bytes bytes = name;
      for (std::uint8_t b : {0x00, 0x01, 0x9F, 0xFF}) bytes.push_back(b);
      std::vector<char> out(cp1252::decode_room(bytes.size()));
      const auto got = cp1252::decode_until_nul(bytes, out.data());
      // A NUL is found only where a whole word from the start holds it.
      if ((len / 8 + 1) * 8 > bytes.size()) {
        EXPECT_FALSE(got);
        continue;
      }
      ASSERT_TRUE(got);
      EXPECT_EQ(got->consumed, len);
      EXPECT_EQ(std::string(out.data(), got->written), cp1252::decode(name));
    }
  }
  const Bytes no_nul(32, 'x');
  std::vector<char> out(cp1252::decode_room(no_nul.size()));
  EXPECT_FALSE(cp1252::decode_until_nul(no_nul, out.data()));
}

}  // namespace
