// The controller's web root: a directory of its flash drive, served read-only.
// Names are drive names (qx9/dos/drive_names.h) and match case-insensitively per
// component, as on the chip's FAT drive. Nothing outside the web root is
// reachable: "." and ".." components and characters a FAT name cannot hold are
// refused, and each component is opened below the one before it without
// following a link, so no link is followed at all and what is opened is what was
// checked, even while someone swaps links on the drive.
// Directories are not served; only "/" gives the main page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qx9/http/http_handler.h"

namespace qx9 {

// Bigger files are not served.
inline constexpr std::uintmax_t kMaxStaticFileBytes = 1024 * 1024;

class StaticFiles {
 public:
  // Throws std::runtime_error naming `drive` if it is not a directory.
  explicit StaticFiles(std::filesystem::path drive);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  // `url_path` as the server decoded it, with its leading slash; the web root is
  // drive/`root_directory` ("web", "\web" and "/web" alike); `main_page` is
  // served for "/". Fills `response` with the file, read straight into its body,
  // or with 403 when it cannot be read (saying nothing of where it lies); false
  // when no file may be served for the path.
  bool serve(std::string_view url_path, std::string_view root_directory, std::string_view main_page,
             HttpResponse& response) const;

 private:
  int drive_fd_;  // every name is opened below it
};

}  // namespace qx9
