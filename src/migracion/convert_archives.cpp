// The conversion step of an update run: every listed version-2 archive in
// order, with a "converting" status before each.
#include <algorithm>
#include <new>

#include <vask/grf.hpp>

#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/free_space.hpp"
#include "patcher/status.hpp"

namespace taleno {

namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

void convert_listed(const std::filesystem::path& client_dir, AppHandle& app) {
  auto list = grfs_to_convert(client_dir);
  if (!list) {
    LOG_WARN(kTarget, "No pude revisar los GRF: {}", list.error().chain());
    return;
  }
  if (list->empty()) return;

  // The figure each conversion checks before it writes, the largest of them
  // (the conversions run one after the other).
  std::uint64_t largest = 0;
  for (const auto& path : *list)
    if (auto old = vask::open_archive(path)) largest = std::max(largest, conversion_space_needed(*old));
  LOG_INFO(kTarget, "{} GRF por convertir a 0x300; hace falta {} libres", list->size(), size_text(largest, true));

  const std::uint64_t total = list->size();
  for (std::uint64_t done = 0; done < total; ++done) {
    const std::filesystem::path& path = (*list)[done];
    std::string display = path.has_filename() ? lossy_utf8(path.filename().native()) : std::string();
    emit_status(app, status::Converting{display, done, total});
    Result<std::uint64_t> converted;
    try {
      converted = convert_grf(path);
    } catch (const std::bad_alloc&) {
      // The temporary archive is gone with the exception, the old one untouched.
      converted = std::unexpected(Error("No hay memoria suficiente para convertir " + path_text(path)));
    }
    if (!converted) {
      LOG_ERROR(kTarget, "No pude convertir {}: {}", display, converted.error().chain());
      return;  // the others wait for the next run
    }
    LOG_INFO(kTarget, "{}: convertido a 0x300, {} entradas", display, *converted);
  }
}

}  // namespace

void convert_grf_archives(const std::filesystem::path& client_dir, AppHandle& app) {
  // Nothing here ends the run, an allocation that fails while the archives
  // are listed or inspected neither.
  try {
    convert_listed(client_dir, app);
  } catch (const std::bad_alloc&) {
    LOG_ERROR(kTarget, "No pude convertir los GRF: No hay memoria suficiente para revisarlos");
  }
}

}  // namespace taleno
