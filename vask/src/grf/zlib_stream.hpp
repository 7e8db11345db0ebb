// zlib streams in memory. Inflating is lenient about the end: a stream that
// stops early yields the bytes it holds, without an error.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vask/error.hpp"

struct z_stream_s;

namespace vask::zlib {

// One zlib stream over bytes in memory, inflated piece by piece into the
// caller's buffers. Lenient about the end like inflate() below.
class Inflater {
 public:
  explicit Inflater(std::span<const std::uint8_t> in);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills `out` (not empty) as far as the stream goes: the bytes written,
  // fewer than out.size() only once the stream has ended (done()). Errors
  // carry the reader's text.
  std::expected<std::size_t, std::string> next(std::span<std::uint8_t> out);
  bool done() const { return done_; }

 private:
  std::unique_ptr<z_stream_s> zs_;
  std::size_t in_left_ = 0;
  int init_rc_ = 0;
  bool done_ = false;
};

struct Inflated {
  std::vector<std::uint8_t> bytes;  // at most `keep` bytes
  std::uint64_t total = 0;          // length of the whole inflated stream
};

// Inflates one zlib stream. Only the first `keep` bytes are kept; the rest is
// counted, so an announced length can bound the memory. `expected_size` (an
// announced length) sizes the first buffer, up to 16 times the input.
// Errors carry the reader's text ("corrupt deflate stream").
std::expected<Inflated, std::string> inflate(std::span<const std::uint8_t> in,
                                             std::uint64_t keep = std::numeric_limits<std::uint64_t>::max(),
                                             std::uint64_t expected_size = 0);

// The inflated length of one zlib stream whose bytes `next_piece` gives one
// piece after another (an empty piece: there are no more), inflated through
// a small window and dropped: nothing is sized by an announced length.
// Inflating stops as soon as the count passes `limit` (the result is then
// above `limit`). Lenient about the end like inflate(); an inflate failure
// is IoError with the reader's text, a failure of `next_piece` its own.
Result<std::uint64_t> inflated_length(const std::function<Result<std::span<const std::uint8_t>>()>& next_piece,
                                      std::uint64_t limit);

// One zlib stream at compression level 6.
Result<std::vector<std::uint8_t>> deflate(std::span<const std::uint8_t> in);

}  // namespace vask::zlib
