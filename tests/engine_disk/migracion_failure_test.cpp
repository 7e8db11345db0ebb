// A conversion that fails part way: the player's archive stays as it was,
// whole and in place, and nothing is left behind. The conversion runs in a
// process of its own (convert_probe), so that a file size limit can make its
// writes fail and strace can watch the order of its system calls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <vask/grf.hpp>

#include "support/disk_fixtures.hpp"

namespace taleno {
namespace {

using testing::write_bytes;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::TempDir;

struct ProbeRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

// Runs `argv` with its output captured; with `file_size_limit`, every write
// past that many bytes of a file fails with EFBIG (SIGXFSZ ignored).
ProbeRun run(const std::vector<std::string>& argv, std::optional<rlim_t> file_size_limit = std::nullopt) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    if (file_size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
      rlimit limit{*file_size_limit, *file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProbeRun r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Bytes that do not compress, so that the entry takes its whole size.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class ConversionFailure : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path client = root / "cliente";
  std::filesystem::path archive = client / "data.grf";
  std::filesystem::path temp = client / "data.nuevo";
  std::filesystem::path backup = client / "data.0x200.bak";
  void SetUp() override {
    std::filesystem::create_directories(client);
    GrfSpec spec;
    spec.version = 0x200;
    spec.files.push_back(GrfFile::zlib("data\\poco.txt", "unas pocas letras"));
    spec.files.push_back(GrfFile::stored("data\\grande.bin", noise(64 * 1024)));
    write_bytes(archive, vask::testing::grf_archive(spec));
  }
};

// The first write past the limit fails: inside the large entry, whose space
// the table may then take (the conversion used to report success with one
// entry fewer and delete the original), or inside the new table (the
// temporary file used to stay behind, as large as the archive). Once the
// writes succeed again, the next conversion gives every entry.
TEST_F(ConversionFailure, AFailedWriteKeepsTheOldArchiveAndLeavesNothingBehind) {
  const auto original = vask::testing::read_file(archive);
  const auto contents = testing::grf_contents(archive);
  const std::uint64_t data_end = 46 + vask::open_archive(archive).value().table_offset;  // where the table starts
  struct Case {
    const char* where;
    rlim_t limit;
    std::string error;
  };
  const Case cases[] = {
      {"in an entry", 46 + 4096,
       "No se pudo copiar data\\grande.bin de " + archive.string() + " a " + temp.string() + ": "},
      {"in the table", data_end, "No se pudo cerrar el GRF convertido: No se pudo escribir " + temp.string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_LT(c.limit, original.size());
    ProbeRun r = run({TALENO_CONVERT_PROBE, archive.string()}, c.limit);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(r.output.starts_with(c.error)) << r.output;
    EXPECT_EQ(occurrences(r.output, "File too large (os error 27)"), 1u) << r.output;
    EXPECT_EQ(vask::testing::read_file(archive), original);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(backup));
    write_bytes(archive, original);  // whatever happened, the next case starts from the original
  }
  ProbeRun again = run({TALENO_CONVERT_PROBE, archive.string()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output, "2\n");
  EXPECT_EQ(testing::grf_version(archive), std::make_pair(3u, 0u));
  EXPECT_EQ(testing::grf_contents(archive), contents);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(std::filesystem::exists(backup));
}

// The new archive and the folder reach the disk before the renames: after a
// power loss the archive's name never holds bytes that were only cached.
TEST_F(ConversionFailure, TheConvertedArchiveIsSyncedBeforeTheRenames) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const std::filesystem::path trace = root / "trace.txt";
  // LeakSanitizer, in a sanitized build, cannot run under ptrace.
  ProbeRun r = run({"/usr/bin/strace", "-f", "-y", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace.string(), "-e",
                    "trace=fdatasync,fsync,rename,renameat,renameat2", TALENO_CONVERT_PROBE, archive.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(trace);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  auto first = [&](auto matches) {
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (matches(calls[i])) return i;
    return calls.size();
  };
  // By path or by name inside the folder's descriptor: the names end quoted.
  const std::string archive_name = archive.filename().string() + "\"";
  const std::string backup_name = backup.filename().string() + "\"";
  const std::size_t set_aside = first([&](const std::string& l) {
    return l.find("rename") != std::string::npos && l.find(archive_name) != std::string::npos &&
           l.find(backup_name) != std::string::npos && l.find(archive_name) < l.find(backup_name);
  });
  const std::size_t temp_synced = first([&](const std::string& l) {
    return l.find("fdatasync(") != std::string::npos && l.find("<" + temp.string() + ">") != std::string::npos &&
           l.ends_with("= 0");
  });
  const std::size_t folder_synced = first([&](const std::string& l) {
    return l.find("fsync(") != std::string::npos && l.find("<" + client.string() + ">") != std::string::npos &&
           l.ends_with("= 0");
  });
  std::ostringstream all;
  for (const auto& l : calls) all << l << "\n";
  ASSERT_LT(set_aside, calls.size()) << all.str();
  EXPECT_LT(temp_synced, set_aside) << all.str();
  EXPECT_LT(folder_synced, set_aside) << all.str();
  EXPECT_EQ(testing::grf_version(archive), std::make_pair(3u, 0u));
}

}  // namespace
}  // namespace taleno
