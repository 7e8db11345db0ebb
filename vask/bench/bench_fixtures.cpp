/*
 * Builds the benchmark archives lazily: each accessor writes its archive into the shared scratch
 * folder on its first call, through a function-local static, and returns that same path after
 * that. The scratch folder is itself a function-local static TempDir, made on first use.
 */
#include "bench_fixtures.hpp"

#include <cstdio>
#include <random>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"

namespace vask::bench {
namespace {

struct Scratch {
  testing::TempDir dir;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

const std::filesystem::path& scratch_dir() { return scratch().dir.path(); }

const std::filesystem::path& large_table_archive() {
  static const std::filesystem::path path = [] {
    testing::GrfSpec spec;
    spec.version = 0x300;
    spec.files.reserve(300000);
    char name[96];
    for (int i = 0; i < 300000; ++i) {
      // Names use a six-digit zero-padded index and i % 7; for i = 12 the name ends in
      // 000012_5.bmp.
      std::snprintf(name, sizeof name, "data\\texture\\\xC3\xA9l\xC3\xA9ment\\item\\%06d_%d.bmp", i, i % 7);
      testing::GrfFile f;
      f.name = name;
      // real_size runs from 1000 to 300999, while every entry claims 400 compressed and aligned
      // bytes.
      f.real_size = 1000 + static_cast<std::uint32_t>(i);
      f.compressed_size = 400;
      f.aligned_size = 400;
      spec.files.push_back(std::move(f));
    }
    auto p = scratch_dir() / "large.grf";
    testing::write_file(p, testing::grf_archive(spec));
    return p;
  }();
  return path;
}

const std::filesystem::path& bulky_archive() {
  static const std::filesystem::path path = [] {
    testing::GrfSpec spec;
    spec.version = 0x200;
    // The fixed seed 7 gives the same random contents, and so the same archive, on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 512; ++i) {
      std::string data(64 * 1024, '\0');
      for (auto& c : data) c = static_cast<char>(rng());
      spec.files.push_back(testing::GrfFile::stored("data\\bulk\\" + std::to_string(i) + ".spr", data));
    }
    auto p = scratch_dir() / "bulky.grf";
    testing::write_file(p, testing::grf_archive(spec));
    return p;
  }();
  return path;
}

}  // namespace vask::bench
