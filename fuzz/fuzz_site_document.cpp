// Fuzz target: the site's status document, and the answer written from it,
// which must be one JSON document the page can read.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fuzz_text.hpp"
#include "site/site_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = taleno::site::read_site_document(taleno::fuzz::text(data, size));
  if (!info) return 0;
  auto answer = nlohmann::json::parse(taleno::site::write_site_info(*info), nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || answer.size() != 9) std::abort();
  return 0;
}
