// The one way into the client folder. Every road of the engine (loose files,
// an archive written in place or rebuilt, its journal, backup and temporary,
// the creation of a missing archive, the conversion, the recoveries) opens,
// creates, renames, syncs and deletes the files it touches through a
// ClientFolder, opened once per run or apply, and the Places it gives out:
//   - every name is resolved below the folder's descriptor (beneath.hpp), so
//     no link carries a read or a write out of it, and the last name of a
//     place is never followed when it is a link;
//   - the launcher's own names (launcher_files.hpp) are refused as targets;
//   - every error names the file and what was being done to it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "carpeta/beneath.hpp"
#include "core/error.hpp"
#include "core/process.hpp"

namespace taleno {

// One name inside a folder of the client folder (the folder itself resolved
// and open). Copies share the folder's descriptor.
class Place {
 public:
  Place(std::shared_ptr<const Fd> dir, std::string name, std::filesystem::path path)
      : dir_(std::move(dir)), name_(std::move(name)), path_(std::move(path)) {}

  // The client folder joined with the pieces: what messages show.
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  int dir() const { return dir_->get(); }
  vask::FileAt at() const { return vask::FileAt{dir(), name_}; }
  // Another name in the same folder.
  Place sibling(std::string name) const;

  // The place's own status (a link is not followed); nothing when absent
  // (also for a name longer than the folder allows).
  // "No se pudo inspeccionar {path}".
  Result<std::optional<struct stat>> status() const;
  // Whether anything at all (a file, a folder, a link) has the name; a name
  // that cannot be inspected counts as present.
  bool present() const;

  Result<vask::File> open_read() const;        // "No se pudo abrir {path}"
  Result<vask::File> open_read_write() const;  // "No se pudo abrir {path} para escribir"
  Result<vask::File> create() const;           // "No se pudo crear {path}" (truncated, 0666)
  // The GRF archive, read: "No se pudo abrir {path}" over the reader's error.
  Result<vask::GrfArchive> open_archive() const;
  // "No se pudo renombrar {path} a {to}"; `to` replaced when it exists.
  Result<void> rename_to(const Place& to) const;
  // "No se pudo borrar {path}".
  Result<void> remove() const;
  // The folder holding the place, synced: "No se pudo sincronizar la carpeta {folder}".
  Result<void> sync_folder() const;
  // The names in the place's folder ("." and ".." left out):
  // "No se pudo leer la carpeta {folder}".
  Result<std::vector<std::string>> folder_names() const;

 private:
  std::shared_ptr<const Fd> dir_;
  std::string name_;
  std::filesystem::path path_;
};

class ClientFolder {
 public:
  // "No se pudo abrir la carpeta {root}".
  static Result<ClientFolder> open(const std::filesystem::path& root,
                                   BeneathResolver how = BeneathResolver::kernel);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return root_->get(); }
  BeneathResolver resolver() const { return how_; }

  // The file `name` names ("/"-separated, relative to the client folder),
  // its folder resolved below the client folder. Refused, naming it: a name
  // that would lead outside (absolute, or a ".." piece), one of the
  // launcher's own files, a way through a link that leaves the folder (or
  // through any link, resolving by component), a folder that cannot be opened.
  Result<Place> file(std::string_view name) const;
  // file(), and what is there must be a regular file or nothing: a folder, a
  // link or any other kind of file is refused before anything is touched.
  Result<Place> regular_file(std::string_view name) const;
  // A file at the top of the client folder, one of the launcher's own
  // ("DATA.INI", the state file ...): never refused for its name.
  Place top(std::string name) const;

 private:
  ClientFolder(std::shared_ptr<const Fd> root, std::filesystem::path path, BeneathResolver how)
      : root_(std::move(root)), path_(std::move(path)), how_(how) {}

  std::shared_ptr<const Fd> root_;
  std::filesystem::path path_;
  BeneathResolver how_;
};

// The archive library's error as the cause under a message that names the
// file: the system's own text ("No space left on device (os error 28)")
// when the system refused a call, the library's text otherwise.
Error cause_of(const vask::GrfError& e);

// The library's result, its error under `message` (cause_of).
template <class T>
Result<T> named(vask::Result<T> result, std::string message) {
  if (!result) return std::unexpected(Error(std::move(message)).caused_by(cause_of(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// An error naming a path piece that would lead outside the client folder.
Error outside_client_error(std::string_view name);

// What open_folder_beneath's failure on `pieces` below `root` means, naming
// the folder it stopped at: a link that may leave the client folder, or the
// folder that could not be made or opened.
Error beneath_error(const std::filesystem::path& root, const std::vector<std::string>& pieces,
                    const BeneathFailure& failure);

}  // namespace taleno
