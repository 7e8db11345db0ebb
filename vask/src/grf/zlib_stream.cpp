#include "grf/zlib_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vask::zlib {
namespace {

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

std::expected<Inflated, std::string> inflate(std::span<const std::uint8_t> in, std::uint64_t keep,
                                             std::uint64_t expected_size) {
  z_stream zs{};
  if (int rc = inflateInit(&zs); rc != Z_OK) return std::unexpected(zlib_error_text(rc, zs));
  Inflated out;
  // An announced size only sizes the first buffer up to a usual ratio; beyond
  // that the buffer grows with what the stream really yields.
  const std::uint64_t first =
      std::min({expected_size, keep, std::uint64_t{in.size()} * 16, std::uint64_t{1} << 30});
  std::array<std::uint8_t, 64 * 1024> scratch;
  zs.next_in = const_cast<Bytef*>(in.data());
  std::size_t in_left = in.size();
  std::string error;
  for (;;) {
    // zlib counts in 32 bits; feed huge inputs in pieces.
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      in_left -= zs.avail_in;
    }
    std::uint8_t* dst;
    std::size_t room;
    std::size_t kept = out.bytes.size();
    if (out.total < keep) {
      // Grow the kept part geometrically, up to `keep`.
      std::size_t want = std::max<std::size_t>({kept * 2, 16 * 1024, static_cast<std::size_t>(first)});
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, keep));
      want = std::min<std::size_t>(want, kept + (1u << 30));
      out.bytes.resize(want);
      dst = out.bytes.data() + kept;
      room = want - kept;
    } else {
      dst = scratch.data();
      room = scratch.size();
    }
    zs.next_out = dst;
    zs.avail_out = static_cast<uInt>(room);
    int rc = ::inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = room - zs.avail_out;
    out.total += produced;
    if (dst != scratch.data()) out.bytes.resize(kept + produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) break;  // the stream ends early
    error = zlib_error_text(rc, zs);
    break;
  }
  inflateEnd(&zs);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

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
