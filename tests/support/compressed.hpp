// Bodies compressed as a server sends them under a Content-Encoding.
#pragma once

#include <string>
#include <string_view>

namespace taleno::testing {

// `data` compressed with zlib for the coding "gzip" or "deflate" (the zlib
// format, as HTTP's "deflate" is); throws for any other.
std::string compress_body(std::string_view data, std::string_view coding);

}  // namespace taleno::testing
