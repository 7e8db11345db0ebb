// An allocation that fails (std::bad_alloc, as when the address space runs
// short) in an apply or a conversion: the work ends with a message of the
// launcher's own, naming the step, and leaves the client as it was.
#include <gtest/gtest.h>

#include <random>

#include <vask/grf.hpp>
#include <vask/journal.hpp>

#include "alloc/failing_new.hpp"
#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/status.hpp"
#include "carpeta/backup_removal.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

using testing::files_below;
using testing::write_bytes;
using vask::testing::FailingAllocations;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::ThorPatch;

constexpr std::size_t kLimit = 1 << 20;  // allocations of this size or more fail

std::string incompressible(std::size_t n) {
  std::mt19937_64 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class OutOfMemory : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::filesystem::path client = home.make_client();
  std::filesystem::path part = client / ".taleno-0001.thor.part";
  LauncherConfig config = embedded_config();

  void TearDown() override { wait_for_backup_removals(); }

  // The downloaded-patch task on the blocking pool, as the update run starts it.
  Result<void> apply_downloaded() {
    auto fail = FailingAllocations::at_least(kLimit);
    auto job = spawn_blocking([&] { return apply_downloaded_patch_task(clone_config(config), part, "0001.thor", client, 1); });
    auto joined = job.join();
    EXPECT_TRUE(fail.failed());
    if (!joined) return std::unexpected(Error("El hilo de parcheo murio").caused_by(joined.error()));
    return *joined;
  }
};

// In place and by rebuild: the entry that cannot be read into memory comes
// after one already written; the archive is the old one at once, nothing
// else is left beside it, and the downloaded patch is kept (it is not
// corrupt). Loose files: the same message.
TEST_F(OutOfMemory, AnApplyEndsWithItsOwnMessageAndTheOldArchive) {
  GrfSpec spec;
  spec.version = 0x300;
  spec.files = {GrfFile::zlib("data\\a.txt", "viejo"), GrfFile::zlib("data\\b.txt", "otro")};
  const auto old_archive = vask::testing::grf_archive(spec);
  const std::string big = incompressible(2 * kLimit);
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    write_bytes(client / "data.grf", old_archive);
    write_bytes(part, vask::testing::thor_multiple_files(
                          ThorPatch{true, "data.grf", {{"data\\a.txt", "nuevo"}, {"data\\grande.bin", big}}, std::nullopt}));
    const auto before = files_below(client);
    config.in_place = in_place;
    auto r = apply_downloaded();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "No hay memoria suficiente para aplicar 0001.thor");
    EXPECT_EQ(files_below(client), before);
  }
  write_bytes(part, vask::testing::thor_multiple_files(ThorPatch{false, "", {{"grande.bin", big}}, std::nullopt}));
  auto r = apply_downloaded();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No hay memoria suficiente para aplicar 0001.thor");
  EXPECT_TRUE(std::filesystem::exists(part));
}

// The conversion's table is what does not fit here: the conversion of that
// archive stops with a log record naming it, the old archive stays in place
// and its temporary is gone; the run goes on.
TEST_F(OutOfMemory, AConversionEndsWithItsOwnMessageAndTheOldArchive) {
  GrfSpec spec;
  spec.version = 0x200;
  for (int i = 0; i < 6000; ++i)
    spec.files.push_back(GrfFile::zlib("data\\" + std::string(200, 'n') + std::to_string(i) + ".txt", "x"));
  write_bytes(client / "data.grf", vask::testing::grf_archive(spec));
  testing::write_text(client / "DATA.INI", "0=data.grf\n");
  const auto before = files_below(client);
  testing::RecordingApp app;
  log::Capture cap;
  {
    auto fail = FailingAllocations::at_least(kLimit);
    convert_grf_archives(client, converting_events(app));
    EXPECT_TRUE(fail.failed());
  }
  wait_for_backup_removals();
  EXPECT_TRUE(cap.has(spdlog::level::err, "No pude convertir data.grf: No hay memoria suficiente para convertir " +
                                              (client / "data.grf").string()));
  EXPECT_EQ(files_below(client), before);
}

}  // namespace
}  // namespace taleno
