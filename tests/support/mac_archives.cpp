/*
 * Packs fixture folders with the host's tar and zip and hashes files with sha256sum, each run
 * through Command. A tool that fails to start or exits nonzero makes the call throw with its
 * message.
 */
#include "support/mac_archives.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/process.hpp"
#include "support/disk_home.hpp"

namespace fs = std::filesystem;

namespace taleno::testing {

namespace {

void run_or_throw(const Command& cmd) {
  auto out = cmd.output();
  if (!out) throw std::runtime_error(cmd.program().string() + ": " + out.error().chain());
  if (!out->status.success())
    throw std::runtime_error(cmd.program().string() + ": " + out->status.text() + ": " + out->err);
}

}  // namespace

void pack_tar_xz(const fs::path& dir, const fs::path& archive) {
  fs::remove(archive);
  // The archive path is made absolute because -C changes the folder that a relative path would be
  // resolved against.
  run_or_throw(Command("/usr/bin/tar").args({"-cJf", fs::absolute(archive).string(), "-C", dir.string(), "."}));
}

void pack_zip(const fs::path& dir, const fs::path& archive) {
  // The old archive is removed first so zip, which adds to an existing archive, starts from empty.
  fs::remove(archive);
  Command cmd("/usr/bin/zip");
  cmd.args({"-q", "-r", fs::absolute(archive).string(), "."}).current_dir(dir);
  run_or_throw(cmd);
}

std::string sha256_of_file(const fs::path& file) {
  auto out = Command("/usr/bin/sha256sum").arg(file.string()).output();
  if (!out || !out->status.success()) throw std::runtime_error("sha256sum failed on " + file.string());
  // sha256sum prints the 64 hex digits first, then the file name.
  return out->out.substr(0, 64);
}

std::string sha256_of(const std::string& bytes) {
  // A temporary file named with the process id holds the bytes while they are hashed.
  fs::path tmp = fs::temp_directory_path() / ("taleno-sha-" + std::to_string(::getpid()));
  write_text(tmp, bytes);
  std::string digest = sha256_of_file(tmp);
  fs::remove(tmp);
  return digest;
}

}  // namespace taleno::testing
