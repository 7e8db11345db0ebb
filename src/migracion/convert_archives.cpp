// The conversion step of an update run: every listed version-2 archive in
// order, with a "converting" status before each.
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "cache/path_text.hpp"
#include "carpeta/free_space.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"

namespace taleno {

namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

void convert_listed(const std::filesystem::path& client_dir, const ConvertingFn& converting) {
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

  // The figure each conversion checks before it writes, the largest of them
  // (the conversions run one after the other).
  std::uint64_t largest = 0;
  for (const Place& archive : *list)
    if (auto old = archive.open_archive()) largest = std::max(largest, conversion_space_needed(*old));
  LOG_INFO(kTarget, "{} GRF por convertir a 0x300; hace falta {} libres", list->size(), size_text(largest, true));

  const std::uint64_t total = list->size();
  for (std::uint64_t done = 0; done < total; ++done) {
    const Place& archive = (*list)[done];
    const std::string display = lossy_utf8(archive.name());
    if (converting) converting(display, done, total);
    Result<std::uint64_t> converted;
    try {
      converted = convert_grf(archive);
    } catch (const std::bad_alloc&) {
      // The temporary archive is gone with the exception, the old one untouched.
      converted = std::unexpected(Error("No hay memoria suficiente para convertir " + path_text(archive.path())));
    }
    if (!converted) {
      LOG_ERROR(kTarget, "No pude convertir {}: {}", display, converted.error().chain());
      return;  // the others wait for the next run
    }
    LOG_INFO(kTarget, "{}: convertido a 0x300, {} entradas", display, *converted);
  }
}

}  // namespace

void convert_grf_archives(const std::filesystem::path& client_dir, const ConvertingFn& converting) {
  // Nothing here ends the run, an allocation that fails while the archives
  // are listed or inspected neither.
  try {
    convert_listed(client_dir, converting);
  } catch (const std::bad_alloc&) {
    LOG_ERROR(kTarget, "No pude convertir los GRF: No hay memoria suficiente para revisarlos");
  }
}

}  // namespace taleno
