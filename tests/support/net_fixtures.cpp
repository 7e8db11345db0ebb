/*
 * Test helpers: a temporary folder created with mkdtemp and removed with its contents, whole-file
 * binary reads and writes, and an HTTP client built from ClientOptions.
 */
#include "support/net_fixtures.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace taleno::testing {

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "taleno-net-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable and afterwards holds the
  // created path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

http::Client loopback_client() {
  http::ClientOptions o;
  o.user_agent = "TalenoLauncher/0.6.1";
  auto c = http::Client::create(o);
  // A client that cannot be created becomes an exception carrying its error message.
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(c).value();
}

}  // namespace taleno::testing
