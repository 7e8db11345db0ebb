// The conversion step of an update run: every listed version-2 archive in
// order, with a "converting" status before each.
#include <sys/stat.h>

#include <algorithm>

#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"

namespace taleno {

void convert_grf_archives(const std::filesystem::path& client_dir, const ConvertingFn& converting) {
  constexpr const char* kTarget = "taleno_launcher::patcher";
  auto folder = ClientFolder::open(client_dir);
  if (!folder) {
    LOG_WARN(kTarget, "No pude revisar los GRF: {}", folder.error().chain());
    return;
  }
  auto list = grfs_to_convert(*folder);
  if (!list) {
    LOG_WARN(kTarget, "No pude revisar los GRF: {}", list.error().chain());
    return;
  }
  if (list->empty()) return;

  std::uint64_t largest = 0;
  for (const Place& archive : *list) {
    auto st = archive.status();
    if (st && *st) largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>((*st)->st_size));
  }
  LOG_INFO(kTarget, "{} GRF por convertir a 0x300; hace falta {} MB libres", list->size(), largest / 1048576);

  const std::uint64_t total = list->size();
  for (std::uint64_t done = 0; done < total; ++done) {
    const Place& archive = (*list)[done];
    const std::string display = lossy_utf8(archive.name());
    if (converting) converting(display, done, total);
    auto converted = convert_grf(archive);
    if (!converted) {
      LOG_ERROR(kTarget, "No pude convertir {}: {}", display, converted.error().chain());
      return;  // the others wait for the next run
    }
    LOG_INFO(kTarget, "{}: convertido a 0x300, {} entradas", display, *converted);
  }
}

}  // namespace taleno
