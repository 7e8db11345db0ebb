// The file table's inflaters against zlib's. The one on igzip must answer
// every stream exactly as zlib's inflater does: the same bytes, the same
// lenient end, the same error texts. The whole-table one on libdeflate may
// decline any stream (the reader then streams it), but what it takes must be
// exactly what zlib gives, with no error and nothing cut short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <variant>

#include "grf/isal_stream.hpp"
#include "grf/libdeflate_whole.hpp"
#include "grf/zlib_stream.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The inflated bytes, or the error text.
using Outcome = std::variant<Bytes, std::string>;

template <class Inflater>
Outcome inflate_all(const Bytes& in, std::size_t piece) {
  Inflater inflater(in);
  Bytes out;
  while (!inflater.done()) {
    const std::size_t kept = out.size();
    out.resize(kept + piece);
    auto n = inflater.next(std::span(out).subspan(kept));
    if (!n) return n.error();
    out.resize(kept + *n);
  }
  return out;
}

void expect_same_as_zlib(const Bytes& in, std::size_t piece = 4096) {
  const Outcome zlib_says = inflate_all<vask::zlib::Inflater>(in, piece);
  const Outcome isal_says = inflate_all<vask::isal::Inflater>(in, piece);
  ASSERT_EQ(isal_says.index(), zlib_says.index())
      << (isal_says.index() ? std::get<std::string>(isal_says) : std::get<std::string>(zlib_says));
  if (zlib_says.index() == 1)
    EXPECT_EQ(std::get<std::string>(isal_says), std::get<std::string>(zlib_says));
  else
    EXPECT_TRUE(std::get<Bytes>(isal_says) == std::get<Bytes>(zlib_says))
        << std::get<Bytes>(isal_says).size() << " bytes, zlib " << std::get<Bytes>(zlib_says).size();
}

// Text like a file table: names with repeats and binary fields.
Bytes table_like(std::size_t records) {
  std::mt19937 rng(7);
  Bytes t;
  for (std::size_t i = 0; i < records; ++i) {
    const std::string name = "data\\texture\\effect\\" + std::to_string(rng() % 5000) + ".bmp";
    t.insert(t.end(), name.begin(), name.end());
    t.push_back(0);
    for (int b = 0; b < 21; ++b) t.push_back(static_cast<std::uint8_t>(b < 8 ? rng() : rng() % 4));
  }
  return t;
}

Bytes compress(const Bytes& plain, const Bytes& dictionary = {}) {
  z_stream zs{};
  deflateInit(&zs, 6);
  if (!dictionary.empty()) deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(deflateBound(&zs, plain.size()));
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

struct Stream {
  const char* what;
  Bytes in;
};

// Whole and damaged zlib streams of `plain`.
std::vector<Stream> streams_of(const Bytes& plain) {
  const Bytes z = compress(plain);
  Bytes stored_block = {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  const uLong adler = adler32(adler32(0, nullptr, 0), stored_block.data() + 7, 3);
  for (int s = 24; s >= 0; s -= 8) stored_block.push_back(static_cast<std::uint8_t>(adler >> s));
  Bytes trailing = z;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  Bytes bad_checksum = z;
  bad_checksum.back() ^= 0x01;
  return {
      {"empty input", {}},
      {"one header byte", {0x78}},
      {"header alone", {0x78, 0x9C}},
      {"whole stream", z},
      {"stored block", stored_block},
      {"empty content", compress({})},
      {"bytes after the stream", trailing},
      {"Adler-32 differs", bad_checksum},
      {"Adler-32 cut short", Bytes(z.begin(), z.end() - 2)},
      {"cut inside the data", Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 2))},
      {"header check bits wrong", with(z, 1, 0x9D)},
      {"method not deflate", {0x77, 0x85, 0x01, 0x00}},
      {"window above 32 KiB", {0x88, 0x98, 0x03, 0x00}},
      {"small window announced", with(with(z, 0, 0x08), 1, 0x1D)},
      {"preset dictionary", compress(plain, Bytes{'d', 'a', 't', 'a'})},
      {"preset dictionary, id cut short", Bytes{0x78, 0xBB, 0x01, 0x02}},
      {"invalid block type", {0x78, 0x9C, 0x07, 0x00}},
      {"garbage deflate data", with(with(z, 2, 0xFF), 3, 0xFF)},
  };
}

}  // namespace

TEST(IsalInflater, AnswersWholeAndDamagedStreamsLikeZlib) {
  const Bytes plain = table_like(400);
  for (const auto& c : streams_of(plain)) {
    SCOPED_TRACE(c.what);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, plain.size() * 2})
      expect_same_as_zlib(c.in, piece);
  }
}

namespace {

// What zlib says of a whole stream: its bytes when it inflates to its end
// without an error, nullopt for an error or a stream cut short.
std::optional<Bytes> zlib_whole(const Bytes& in) {
  z_stream zs{};
  inflateInit(&zs);
  Bytes out(1 << 20);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The whole-table inflater on `in` with `announced` bytes announced: only
// ever zlib's complete answer, and that answer whenever the announced size
// holds it.
void expect_whole_only_where_zlib_is(const Bytes& in, std::size_t announced) {
  const auto mine = vask::libdeflate::inflate_whole(in, announced);
  const auto zlib_says = zlib_whole(in);
  if (mine) {
    ASSERT_TRUE(zlib_says) << "took a stream zlib does not inflate whole";
    EXPECT_TRUE(Bytes(mine->bytes.get(), mine->bytes.get() + mine->size) == *zlib_says);
  } else if (zlib_says && !zlib_says->empty() && zlib_says->size() <= announced &&
             announced <= in.size() * 64) {
    ADD_FAILURE() << "declined a whole stream of " << zlib_says->size() << " bytes";
  }
}

}  // namespace

TEST(WholeTableInflater, TakesOnlyWhatZlibInflatesWhole) {
  const Bytes plain = table_like(400);
  const Bytes z = compress(plain);
  for (const auto& c : streams_of(plain)) {
    SCOPED_TRACE(c.what);
    for (std::size_t announced : {plain.size() - 1, plain.size(), plain.size() + 1000, std::size_t{1} << 31})
      expect_whole_only_where_zlib_is(c.in, announced);
  }
  // The announced size is the buffer's; the bytes are the stream's.
  const auto larger = vask::libdeflate::inflate_whole(z, plain.size() + 1000);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->size, plain.size());
  EXPECT_FALSE(vask::libdeflate::inflate_whole(z, plain.size() - 1));
}

TEST(WholeTableInflater, TakesNoCutAndNoFlippedByteZlibRefuses) {
  const Bytes plain = table_like(12);
  const Bytes z = compress(plain);
  for (std::size_t cut = 0; cut <= z.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    expect_whole_only_where_zlib_is(Bytes(z.begin(), z.begin() + static_cast<long>(cut)), plain.size());
  }
  for (std::size_t at = 0; at < z.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
    expect_whole_only_where_zlib_is(with(z, at, static_cast<std::uint8_t>(z[at] ^ 0x5A)), plain.size() + 64);
  }
}

TEST(IsalInflater, AnswersEveryCutAndEveryFlippedByteLikeZlib) {
  const Bytes z = compress(table_like(12));
  for (std::size_t cut = 0; cut <= z.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    expect_same_as_zlib(Bytes(z.begin(), z.begin() + static_cast<long>(cut)), 64);
  }
  for (std::size_t at = 0; at < z.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
    expect_same_as_zlib(with(z, at, static_cast<std::uint8_t>(z[at] ^ 0x5A)), 64);
  }
}

TEST(IsalInflater, InflatesATableOfSeveralMegabytesInSmallPieces) {
  const Bytes plain = table_like(200000);
  const Outcome got = inflate_all<vask::isal::Inflater>(compress(plain), 100 * 1000 + 3);
  ASSERT_EQ(got.index(), 0u) << std::get<std::string>(got);
  EXPECT_TRUE(std::get<Bytes>(got) == plain);
}
