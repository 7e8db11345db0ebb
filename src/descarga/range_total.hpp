// Readers of the numbers in an answer's Content-Range header. Private to
// src/descarga.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "descarga/decimal.hpp"
#include "http/client.hpp"

namespace taleno {

// The total after the last '/' of Content-Range (the whole value when it has
// none), read untrimmed; nothing when the header is missing or not a number.
std::optional<std::uint64_t> content_range_total(const http::Response& response);

// The first byte position of "bytes FIRST-LAST/TOTAL"; nothing when the header
// is missing or of another form.
std::optional<std::uint64_t> content_range_first(const http::Response& response);

}  // namespace taleno
