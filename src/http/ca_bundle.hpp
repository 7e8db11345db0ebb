// The built-in set of certificate authorities (PEM text), compiled in.
#pragma once

#include <span>

namespace taleno::http {

std::span<const unsigned char> builtin_ca_bundle();

}  // namespace taleno::http
