// zlib streams inflated with ISA-L's igzip, which decodes deflate about twice
// as fast as zlib on the file tables. Only reading: archives are still
// written by zlib, so their bytes do not change. The error texts are zlib's
// and so is the lenient end (a stream that stops early yields what it holds).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct inflate_state;

namespace vask::isal {

// One zlib stream over bytes in memory, inflated piece by piece into the
// caller's buffers; the same contract as zlib::Inflater.
class Inflater {
 public:
  explicit Inflater(std::span<const std::uint8_t> in);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills `out` (not empty) as far as the stream goes: the bytes written,
  // fewer than out.size() only once the stream has ended (done()). Errors
  // carry zlib's texts ("corrupt deflate stream", "requires a dictionary").
  std::expected<std::size_t, std::string> next(std::span<std::uint8_t> out);
  bool done() const { return done_; }

 private:
  // Reads the two-byte zlib header the way zlib judges it.
  std::expected<void, std::string> start();

  std::unique_ptr<inflate_state> st_;
  std::span<const std::uint8_t> in_;
  std::size_t in_left_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace vask::isal
