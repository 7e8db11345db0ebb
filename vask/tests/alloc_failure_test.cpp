// The builder when an allocation fails (std::bad_alloc) at any point of a
// change in place: the archive is the old one as soon as the exception has
// left the builder, without waiting for a later recover_journal.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>

#include "alloc/failing_new.hpp"
#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "thor_writer.hpp"
#include "vask/builder.hpp"
#include "vask/journal.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

std::string noise(int n, int salt) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((i * 37 + salt * 11) % 251);
  return s;
}

// Per entry: flags, sizes and stored bytes, as a reader sees them.
std::optional<std::map<std::string, std::string>> snapshot(const std::filesystem::path& path) {
  auto a = open_archive(path);
  if (!a) return std::nullopt;
  std::map<std::string, std::string> s;
  for (const auto& [name, e] : a->entries) {
    auto stored = read_stored_bytes(*a, e);
    if (!stored) return std::nullopt;
    s[std::string(name)] = std::to_string(e.flags) + "/" + std::to_string(e.real_size) + ":" +
                           std::string(stored->begin(), stored->end());
  }
  return s;
}

// The in-place builder of the archive at `path`, its reader closed again.
Result<GrfBuilder> in_place(const std::filesystem::path& path) {
  auto before = open_archive(path);
  if (!before) return std::unexpected(std::move(before).error());
  return builder_from_archive(*before, path);
}

// Removes one entry, replaces two (one grows over the old table), adds one.
bool change_in_place(const std::filesystem::path& path, const ThorArchive& thor) {
  Result<GrfBuilder> b = in_place(path);
  if (!b || !remove_builder_entry(*b, "data\\drop.txt")) return false;
  for (const char* name : {"data\\shrink.txt", "data\\grow.txt", "data\\new.txt"})
    if (!import_thor_entry(*b, thor, name)) return false;
  return finish_archive(*b).has_value();
}

TEST(AllocationFailure, AtAnyAllocationOfAChangeInPlaceTheArchiveIsTheOldOneAtOnce) {
  for (std::uint32_t version : {0x200u, 0x300u}) {
    SCOPED_TRACE(version);
    TempDir dir;
    GrfSpec spec;
    spec.version = version;
    spec.files = {GrfFile::zlib("data\\keep.txt", noise(3000, 1)), GrfFile::zlib("data\\drop.txt", noise(2000, 2)),
                  GrfFile::zlib("data\\shrink.txt", noise(1500, 3)), GrfFile::zlib("data\\grow.txt", noise(500, 4))};
    const Bytes old_bytes = grf_archive(spec);
    ThorPatch p;
    p.files = {{"data\\shrink.txt", "corto"}, {"data\\grow.txt", noise(6000, 5)}, {"data\\new.txt", noise(700, 6)}};
    write_file(dir / "p.thor", thor_multiple_files(p));
    const ThorArchive thor = *open_thor(dir / "p.thor");

    const std::filesystem::path archive = dir / "data.grf";
    write_file(archive, old_bytes);
    ASSERT_TRUE(change_in_place(archive, thor));
    const auto new_state = snapshot(archive);
    ASSERT_TRUE(new_state);

    std::size_t failures = 0;
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 100000u) << "the change never got through";
      write_file(archive, old_bytes);
      bool changed = false, threw = false, failed = false;
      {
        auto fail = FailingAllocations::nth(n);
        try {
          changed = change_in_place(archive, thor);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failed = fail.failed();
      }
      if (!failed) {
        EXPECT_TRUE(changed);
        EXPECT_TRUE(snapshot(archive) == new_state) << "not the new archive";
        break;
      }
      ++failures;
      EXPECT_TRUE(threw || !changed);
      // Right away, with no recover_journal: the old file byte for byte.
      ASSERT_TRUE(read_file(archive) == old_bytes) << "not the old archive";
      ASSERT_FALSE(std::filesystem::exists(journal_path(archive)));
    }
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
