// Fuzz target: the patch list's parser; what it gives must be sorted and
// every name a plain file name.
#include <algorithm>
#include <cstdlib>

#include "fuzz_text.hpp"
#include "patcher/plist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = taleno::parse_patch_list(taleno::fuzz::text(data, size));
  auto by_index = [](const auto& a, const auto& b) { return a.index < b.index; };
  if (!std::is_sorted(list.begin(), list.end(), by_index)) std::abort();
  for (const auto& e : list)
    if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find_first_of("/\\") != std::string::npos)
      std::abort();
  if (!list.empty()) (void)taleno::pending_patches(list, list[list.size() / 2].index);
  return 0;
}
