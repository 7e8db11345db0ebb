# The public web CA set the launcher's own requests trust: the system's
# ca-certificates bundle, compiled into taleno_http as a byte array so the
# program does not depend on the machine it runs on having one.
set(TALENO_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle embedded as the launcher's built-in CA set")
if(NOT EXISTS ${TALENO_CA_BUNDLE})
  message(FATAL_ERROR "CA bundle ${TALENO_CA_BUNDLE} not found (install ca-certificates)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALENO_CA_BUNDLE})
file(READ ${TALENO_CA_BUNDLE} taleno_ca_hex HEX)
string(LENGTH "${taleno_ca_hex}" taleno_ca_hex_len)
math(EXPR taleno_ca_size "${taleno_ca_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," taleno_ca_bytes "${taleno_ca_hex}")
set(taleno_ca_out ${PROJECT_BINARY_DIR}/generated/http/ca_bundle_data.cpp)
file(CONFIGURE OUTPUT ${taleno_ca_out} CONTENT [=[
// Generated from @TALENO_CA_BUNDLE@ at configure time.
#include "http/ca_bundle.hpp"

namespace taleno::http {
namespace {
const unsigned char bytes[] = {@taleno_ca_bytes@ 0x00};
}  // namespace

std::span<const unsigned char> builtin_ca_bundle() { return {bytes, @taleno_ca_size@}; }

}  // namespace taleno::http
]=] @ONLY)
target_sources(taleno_http PRIVATE ${taleno_ca_out})
