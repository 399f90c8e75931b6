// Names on the controller's flash drive, as programs set them (main page, root
// directory) and as URLs ask for them: components separated by '/' or '\', as on
// the chip's FAT drive, each a name a FAT directory can hold and never "." or "..",
// so no name leaves the directory it is taken in. Separators at the start are
// ignored ("\web", "/web" and "web" name the same directory); one at the end says
// that the name is a directory's.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qx9 {

struct DriveName {
  std::vector<std::string_view> components;  // none for "" or separators alone
  bool is_directory = false;                 // ends with a separator, or has no components
};

// Nothing when `name` is no name inside the drive.
std::optional<DriveName> parse_drive_name(std::string_view name);

}  // namespace qx9
