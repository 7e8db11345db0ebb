// The conversion step of an update run: every listed version-2 archive in
// order, with a "converting" status before each.
#include <sys/stat.h>

#include <algorithm>

#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/status.hpp"

namespace taleno {

void convert_grf_archives(const std::filesystem::path& client_dir, AppHandle& app) {
  constexpr const char* kTarget = "taleno_launcher::patcher";
  auto list = grfs_to_convert(client_dir);
  if (!list) {
    LOG_WARN(kTarget, "No pude revisar los GRF: {}", list.error().chain());
    return;
  }
  if (list->empty()) return;

  std::uint64_t largest = 0;
  for (const auto& path : *list) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
  }
  LOG_INFO(kTarget, "{} GRF por convertir a 0x300; hace falta {} MB libres", list->size(), largest / 1048576);

  const std::uint64_t total = list->size();
  for (std::uint64_t done = 0; done < total; ++done) {
    const std::filesystem::path& path = (*list)[done];
    std::string display = path.has_filename() ? lossy_utf8(path.filename().native()) : std::string();
    emit_status(app, status::Converting{display, done, total});
    auto converted = convert_grf(path);
    if (!converted) {
      LOG_ERROR(kTarget, "No pude convertir {}: {}", display, converted.error().chain());
      return;  // the others wait for the next run
    }
    LOG_INFO(kTarget, "{}: convertido a 0x300, {} entradas", display, *converted);
  }
}

}  // namespace taleno
