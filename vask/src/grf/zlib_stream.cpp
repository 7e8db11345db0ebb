/*
 * Inflates zlib streams held in memory or fed in pieces, and deflates whole buffers. Inflater
 * keeps a heap z_stream and hands zlib input and output at most 1 GiB at a time, since zlib counts
 * in 32 bits. inflate() drives an Inflater, writing into a growing kept vector up to `keep` bytes
 * and only counting the rest. inflated_length() runs its own z_stream over callback pieces through
 * a 64 KiB window. Both treat running out of input before the end marker as an early end, not an
 * error.
 */
#include "grf/zlib_stream.hpp"

#include "grf/try.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vask::zlib {
namespace {

// Fixed text for codes where zlib may leave msg unset; other codes use msg, else the number.
std::string zlib_error_text(int code, const z_stream& zs) {
  switch (code) {
    case Z_DATA_ERROR:
      return "corrupt deflate stream";
    case Z_NEED_DICT:
      return "requires a dictionary";
    case Z_MEM_ERROR:
      return "insufficient memory";
    default:
      return zs.msg ? zs.msg : "zlib error " + std::to_string(code);
  }
}

}  // namespace

// make_unique value-initialises the z_stream, so avail_in starts at 0 and the first next() loads
// input. A failed init is kept and reported by every next().
Inflater::Inflater(std::span<const std::uint8_t> in) : zs_(std::make_unique<z_stream>()), in_left_(in.size()) {
  zs_->next_in = const_cast<Bytef*>(in.data());
  init_rc_ = inflateInit(zs_.get());
}

Inflater::~Inflater() {
  if (init_rc_ == Z_OK) inflateEnd(zs_.get());
}

std::expected<std::size_t, std::string> Inflater::next(std::span<std::uint8_t> out) {
  if (init_rc_ != Z_OK) return std::unexpected(zlib_error_text(init_rc_, *zs_));
  std::size_t written = 0;
  while (!done_ && written < out.size()) {
    // zlib counts in 32 bits; feed huge inputs and outputs in pieces.
    if (zs_->avail_in == 0 && in_left_ > 0) {
      // For example, 3 GiB of input is fed as three 1 GiB chunks, in_left_ falling 3, 2, 1, 0 GiB.
      zs_->avail_in = static_cast<uInt>(std::min<std::size_t>(in_left_, 1u << 30));
      in_left_ -= zs_->avail_in;
    }
    const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
    zs_->next_out = out.data() + written;
    zs_->avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(zs_.get(), Z_NO_FLUSH);
    written += room - zs_->avail_out;
    // Z_BUF_ERROR with all input consumed means the stream stopped short. The bytes so far are
    // returned and done_ is set.
    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs_->avail_in == 0 && in_left_ == 0)) {
      done_ = true;  // the end, or a stream that ends early
    } else if (rc != Z_OK) {
      return std::unexpected(zlib_error_text(rc, *zs_));
    }
  }
  return written;
}

std::expected<Inflated, std::string> inflate(std::span<const std::uint8_t> in, std::uint64_t keep,
                                             std::uint64_t expected_size) {
  Inflater inflater(in);
  Inflated out;
  // An announced size only sizes the first buffer up to a usual ratio; beyond
  // that the buffer grows with what the stream really yields.
  const std::uint64_t first =
      std::min({expected_size, keep, std::uint64_t{in.size()} * 16, std::uint64_t{1} << 30});
  std::array<std::uint8_t, 64 * 1024> scratch;
  while (!inflater.done()) {
    std::span<std::uint8_t> dst(scratch);
    const std::size_t kept = out.bytes.size();
    // Below `keep`, the kept vector grows and is inflated into directly. With keep 100000 and
    // first 16384, it takes 16384, 32768, 65536, then 100000 bytes. After that, the scratch array
    // only feeds `total`.
    if (out.total < keep) {
      // Grow the kept part geometrically, up to `keep`.
      std::size_t want = std::max<std::size_t>({kept * 2, 16 * 1024, static_cast<std::size_t>(first)});
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, keep));
      want = std::min<std::size_t>(want, kept + (1u << 30));
      out.bytes.resize(want);
      dst = std::span(out.bytes).subspan(kept);
    }
    auto produced = inflater.next(dst);
    if (!produced) return std::unexpected(produced.error());
    out.total += *produced;
    // Trims the unused tail, so the kept vector never holds zero padding.
    if (dst.data() != scratch.data()) out.bytes.resize(kept + *produced);
  }
  return out;
}

Result<std::uint64_t> inflated_length(const std::function<Result<std::span<const std::uint8_t>>()>& next_piece,
                                      std::uint64_t limit) {
  z_stream zs{};
  const int init = inflateInit(&zs);
  if (init != Z_OK) return std::unexpected(GrfError(IoFailure::other(zlib_error_text(init, zs))));
  // The guard calls inflateEnd on every return, including those taken through VASK_TRY.
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  std::array<std::uint8_t, 64 * 1024> window;
  std::uint64_t total = 0;
  bool input_over = false;
  for (;;) {
    if (zs.avail_in == 0 && !input_over) {
      const std::span<const std::uint8_t> piece = VASK_TRY(next_piece());
      input_over = piece.empty();
      zs.next_in = const_cast<Bytef*>(piece.data());
      zs.avail_in = static_cast<uInt>(piece.size());
    }
    zs.next_out = window.data();
    zs.avail_out = static_cast<uInt>(window.size());
    const int rc = ::inflate(&zs, Z_NO_FLUSH);
    total += window.size() - zs.avail_out;
    // Stopping once total passes limit bounds the work on a stream that announces a false size.
    if (rc == Z_STREAM_END || total > limit) return total;
    // No pending input: fetch another piece. If the last piece was already empty, the stream ended
    // early.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      if (input_over) return total;  // a stream that ends early
      continue;
    }
    if (rc != Z_OK) return std::unexpected(GrfError(IoFailure::other(zlib_error_text(rc, zs))));
  }
}

// compressBound is the worst-case size, so compress2 cannot run out of room. The vector is then
// shrunk to the real length.
Result<std::vector<std::uint8_t>> deflate(std::span<const std::uint8_t> in) {
  uLong bound = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(bound);
  uLongf len = bound;
  int rc = compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 6);
  if (rc != Z_OK) return std::unexpected(GrfError(IoFailure::other("failed to compress table (zlib error " + std::to_string(rc) + ")")));
  out.resize(len);
  return out;
}

}  // namespace vask::zlib
