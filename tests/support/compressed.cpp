/*
 * Compresses a whole body in one zlib deflate pass, choosing the wrapper from the coding name, for
 * tests that serve Content-Encoding bodies.
 */
#include "support/compressed.hpp"

#include <zlib.h>

#include <stdexcept>

namespace taleno::testing {

std::string compress_body(std::string_view data, std::string_view coding) {
  int window = 0;
  if (coding == "gzip") {
    // Adding 16 to the largest window size makes zlib write a gzip header and trailer instead of
    // the zlib wrapper.
    window = 16 + MAX_WBITS;
  } else if (coding == "deflate") {
    window = MAX_WBITS;
  } else {
    throw std::invalid_argument("compress_body: no such coding");
  }
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("compress_body: deflateInit2");
  // Sized with deflateBound so one Z_FINISH call has room to end the stream; the string is cut to
  // total_out afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("compress_body: deflate");
  return out;
}

}  // namespace taleno::testing
