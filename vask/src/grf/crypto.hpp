// The name cipher of version-0x1xx GRF tables: a nibble swap, one DES round
// with an all-zero key on most 8-byte blocks, and a byte shuffle on some.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vask::crypto {

// One DES round (initial permutation, f with a zero round key, halves
// exchanged, final permutation) on 8 bytes in place. Its own inverse.
void des_round(std::span<std::uint8_t, 8> block);
// The shuffle of a block: b3 b4 b6 b0 b1 b2 b5 X(b7), X the exchange table.
void shuffle(std::span<std::uint8_t, 8> block);
// The exchange table (seven byte pairs; its own inverse).
std::uint8_t exchange(std::uint8_t b);
// The stored name bytes deciphered (same length, trailing NULs kept).
std::vector<std::uint8_t> decipher_name_bytes(std::span<const std::uint8_t> stored);
// Deciphered, trailing NULs removed, decoded from windows-1252.
std::string decipher_name(std::span<const std::uint8_t> stored);
// Which blocks of a name get the DES round (true) and which the shuffle, as
// deciphering walks them; shared with anything that needs to encipher.
enum class BlockStep { Round, Shuffle, None };
std::vector<BlockStep> block_steps(std::size_t name_length);

}  // namespace vask::crypto
