// The controller's web root: a directory of its flash drive, served read-only.
// Names are drive names (qx9/os/drive_names.h) and match case-insensitively per
// component, as on the chip's FAT drive. Nothing outside the web root is
// reachable: "." and ".." components, characters a FAT name cannot hold, and
// symbolic links that resolve outside are all refused.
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

  // `url_path` as the server decoded it, with its leading slash; the web root is
  // drive/`root_directory` ("web", "\web" and "/web" alike); `main_page` is
  // served for "/". Fills `response` with the file, read straight into its body;
  // false when no file may be served for the path. Throws std::runtime_error
  // naming the file if one found cannot be read.
  bool serve(std::string_view url_path, std::string_view root_directory, std::string_view main_page,
             HttpResponse& response) const;

 private:
  std::filesystem::path drive_;  // canonical
};

}  // namespace qx9
