// A rebuild and a conversion write a second copy of the archive: with too
// little free space they refuse at once, before anything is written, saying
// how much is needed and how much is free.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <vask/grf.hpp>

#include "config/launcher_config.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/status.hpp"
#include "carpeta/backup_removal.hpp"
#include "carpeta/free_space.hpp"
#include "core/log.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

using testing::write_bytes;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::TempDir;

TEST(SizeText, RoundsAtTheDigitShownInTheWayAsked) {
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
  struct Case {
    std::uint64_t bytes;
    const char* up;
    const char* down;
  };
  const Case cases[] = {
      {0, "0 KB", "0 KB"},
      {1, "1 KB", "0 KB"},
      {kMiB - 1, "1024 KB", "1023 KB"},
      {kMiB, "1.0 MB", "1.0 MB"},
      {kMiB + 1, "1.1 MB", "1.0 MB"},
      {kGiB - 1, "1024.0 MB", "1023.9 MB"},
      {kGiB + kGiB / 2, "1.5 GB", "1.5 GB"},
      {10 * kGiB + 1, "10.1 GB", "10.0 GB"},
      {UINT64_MAX, "17179869184.0 GB", "17179869183.9 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(size_text(c.bytes, true), c.up);
    EXPECT_EQ(size_text(c.bytes, false), c.down);
  }
}

// "12.3 GB", "512 KB": what size_text writes.
bool is_size_text(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  const std::string_view number = text.substr(0, space), unit = text.substr(space + 1);
  if (unit != "KB" && unit != "MB" && unit != "GB") return false;
  return std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

class FreeSpace : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path client = root / "cliente";
  std::filesystem::path archive = client / "data.grf";
  void SetUp() override { std::filesystem::create_directories(client); }
  void TearDown() override { wait_for_backup_removals(); }

  // A small archive that the file system reports larger than its free space
  // by 1 GiB: the bytes past its table are a hole, so the test fills no disk.
  std::uint64_t write_archive_beyond_free_space(std::uint32_t version) {
    GrfSpec spec;
    spec.version = version;
    spec.files.push_back(GrfFile::zlib("data\\a.txt", "contenido"));
    write_bytes(archive, vask::testing::grf_archive(spec));
    struct statvfs vfs;
    EXPECT_EQ(::statvfs(client.c_str(), &vfs), 0);
    const std::uint64_t size = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize + (std::uint64_t{1} << 30);
    std::filesystem::resize_file(archive, size);
    return size;
  }
  // The refusal: the folder, the exact need, and the free space of the moment.
  void expect_refusal(const Error& e, std::uint64_t needed) {
    const std::string head =
        "No hay espacio suficiente en " + client.string() + ": hacen falta " + size_text(needed, true) + " y hay ";
    const std::string text = e.chain();
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(" libres")) << text;
    EXPECT_TRUE(is_size_text(std::string_view(text).substr(head.size(), text.size() - head.size() - 7))) << text;
  }
  std::vector<std::string> files_in_client() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(client)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FreeSpace, ARebuildThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  const std::uint64_t size = write_archive_beyond_free_space(0x300);
  const auto patch = root / "p.thor";
  const std::string content = "nuevo contenido del parche";
  write_bytes(patch, vask::testing::thor_multiple_files(
                         vask::testing::ThorPatch{true, "data.grf", {{"data\\b.txt", content}}, std::nullopt}));
  const std::uint64_t patch_data = vask::open_thor(patch).value().entries.at("data\\b.txt").compressed_size;
  LauncherConfig config = embedded_config();
  config.in_place = false;
  auto r = apply_thor_patch(patch, config, client);
  ASSERT_FALSE(r);
  expect_refusal(r.error(), size + patch_data);
  EXPECT_EQ(files_in_client(), std::vector<std::string>{"data.grf"});
  EXPECT_EQ(std::filesystem::file_size(archive), size);
}

TEST_F(FreeSpace, AConversionThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  const std::uint64_t size = write_archive_beyond_free_space(0x200);
  auto r = convert_grf(archive);
  ASSERT_FALSE(r);
  // The old archive's bytes, 4 more table bytes for its entry, and 4 KiB of
  // room for the header and the table's framing.
  expect_refusal(r.error(), size + 4 + 4096);
  EXPECT_EQ(files_in_client(), std::vector<std::string>{"data.grf"});
  EXPECT_EQ(testing::grf_version(archive).first, 2u);
}

// The conversion step's log and the conversion's own check say one figure,
// rounded alike.
TEST_F(FreeSpace, TheConversionStepLogsTheFigureItsCheckRefusesWith) {
  const std::uint64_t size = write_archive_beyond_free_space(0x200);
  testing::write_text(client / "DATA.INI", "0=data.grf\n");
  const std::string needed = size_text(size + 4 + 4096, true);
  testing::RecordingApp app;
  log::Capture cap;
  convert_grf_archives(client, converting_events(app));
  EXPECT_TRUE(cap.has(spdlog::level::info, "1 GRF por convertir a 0x300; hace falta " + needed + " libres"));
  EXPECT_TRUE(cap.contains("No pude convertir data.grf: No hay espacio suficiente en " + client.string() +
                           ": hacen falta " + needed + " y hay "));
  EXPECT_EQ(testing::grf_version(archive).first, 2u);
}

}  // namespace
}  // namespace taleno
