// Downloads that must be byte for byte what the configuration expects: the
// SHA-256 of a file, the check of a downloaded file against its expected
// digest, and the fetch of a tool file only when the copy on disk is stale.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "descarga/download.hpp"
#include "http/client.hpp"

namespace taleno {

// The file's SHA-256 as 64 lowercase hexadecimal characters. Errors:
// "No se pudo abrir {path}" over the open error, or a read error's own text.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Succeeds when the file's digest is `expected`; otherwise deletes the file
// and fails with "{path} llego corrupto (sha256 {got}, se esperaba {expected});
// se volvera a bajar". A digest that cannot be computed is passed up and the
// file is left alone.
Result<void> verify_download_digest(const std::filesystem::path& path, std::string_view expected);

// The part file beside `target`: its extension replaced by "part", or ".part"
// added when it has none ("d3d9.dll" -> "d3d9.part").
std::filesystem::path part_path_for(const std::filesystem::path& target);

// Makes `target` hold the file at `url` whose digest is `expected`: nothing
// happens when it already does; otherwise the file is fetched from its first
// byte into the part file, checked, and renamed over the target (an older
// target stays usable until its replacement is verified).
Result<void> download_verified(const http::Client& client, std::string_view url, std::string_view expected,
                               const std::filesystem::path& target, const DownloadCallback& on_progress,
                               const DownloadTimings& timings = {});

// The same, reporting the transfer as "preparing" statuses of the step "herramientas".
Result<void> download_verified(const http::Client& client, std::string_view url, std::string_view expected,
                               const std::filesystem::path& target, AppHandle& app,
                               const DownloadTimings& timings = {});

}  // namespace taleno
