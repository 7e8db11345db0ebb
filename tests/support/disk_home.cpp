/*
 * Gives a test a private HOME: the constructor creates a temporary folder and points HOME at it,
 * and the destructor restores or unsets HOME and deletes the folder. Small helpers write and read
 * whole files.
 */
#include "support/disk_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace taleno::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "taleno-home-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; without a folder the test cannot run, so the process
  // aborts.
  if (!::mkdtemp(pattern.data())) std::abort();
  home_ = pattern;
  if (const char* old = std::getenv("HOME")) previous_ = old;
  ::setenv("HOME", home_.c_str(), 1);
}

TempHome::~TempHome() {
  if (previous_) ::setenv("HOME", previous_->c_str(), 1);
  else ::unsetenv("HOME");
  std::error_code ec;
  // Owner rights are given back to the home folder itself so that its removal is not refused;
  // errors are ignored.
  std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(home_, ec);
}

std::filesystem::path TempHome::support() const { return home_ / "Library/Application Support/TalenoRO"; }
std::filesystem::path TempHome::client() const { return support() / "cliente"; }

std::filesystem::path TempHome::make_client() const {
  std::filesystem::create_directories(client());
  return client();
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace taleno::testing
