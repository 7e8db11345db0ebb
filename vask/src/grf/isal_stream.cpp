#include "grf/isal_stream.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace vask::isal {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 30;  // igzip counts in 32 bits

std::unexpected<std::string> corrupt() { return std::unexpected(std::string("corrupt deflate stream")); }

}  // namespace

Inflater::Inflater(std::span<const std::uint8_t> in) : st_(std::make_unique<inflate_state>()), in_(in) {
  isal_inflate_init(st_.get());
}

Inflater::~Inflater() = default;

std::expected<void, std::string> Inflater::start() {
  started_ = true;
  // zlib waits for more input on a header cut short; with none to come the
  // stream has simply ended early.
  if (in_.size() < 2) {
    done_ = true;
    return {};
  }
  const unsigned cmf = in_[0], flg = in_[1];
  // zlib's order: the check bits, the method, the window size.
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15) return corrupt();
  if (flg & 0x20) {
    // A preset dictionary: zlib reads its id, then asks for it.
    if (in_.size() < 6) {
      done_ = true;
      return {};
    }
    return std::unexpected(std::string("requires a dictionary"));
  }
  // The raw deflate data follows; igzip checks the Adler-32 after it. The
  // window stays at 32 KiB whatever the header announces, as in zlib.
  st_->crc_flag = ISAL_ZLIB_NO_HDR_VER;
  in_ = in_.subspan(2);
  st_->next_in = const_cast<std::uint8_t*>(in_.data());
  st_->avail_in = 0;
  in_left_ = in_.size();
  return {};
}

std::expected<std::size_t, std::string> Inflater::next(std::span<std::uint8_t> out) {
  if (!started_) {
    if (auto ok = start(); !ok) return std::unexpected(ok.error());
  }
  std::size_t written = 0;
  while (!done_ && written < out.size()) {
    if (st_->avail_in == 0 && in_left_ > 0) {
      st_->avail_in = static_cast<std::uint32_t>(std::min(in_left_, kPiece));
      in_left_ -= st_->avail_in;
    }
    const std::size_t room = std::min(out.size() - written, kPiece);
    const std::uint32_t in_before = st_->avail_in;
    st_->next_out = out.data() + written;
    st_->avail_out = static_cast<std::uint32_t>(room);
    const int rc = isal_inflate(st_.get());
    const std::size_t produced = room - st_->avail_out;
    written += produced;
    if (rc < 0) return corrupt();
    // Room and input but no progress would loop for ever.
    if (produced == 0 && in_before > 0 && st_->avail_in == in_before && st_->block_state != ISAL_BLOCK_FINISH)
      return corrupt();
    if (st_->block_state == ISAL_BLOCK_FINISH) {
      done_ = true;  // the last block and its checksum
    } else if (st_->avail_in == 0 && in_left_ == 0 && st_->avail_out > 0) {
      done_ = true;  // a stream that ends early: what it held is out
    }
  }
  return written;
}

}  // namespace vask::isal
