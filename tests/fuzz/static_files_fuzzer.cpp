// Static files on arbitrary URL paths, main pages and root directories, over a
// fixture drive with files beside the web root and outside the drive, and links
// from inside pointing out, in and nowhere. Whatever is served must be the whole
// content of a regular file that really lies inside the web root; a refusal says
// nothing of where a file lies.
//
// Input: the root directory (mod 13: one of the names in kRoots, or, for 12, a
// length byte and the name itself), the main page as a length byte and its bytes;
// the rest is the URL path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qx9/gateway/static_files.h"
#include "qx9/machine/diagnostics.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace fs = std::filesystem;

namespace qx9::fuzz {
namespace {

// A root directory a program may set, and where it really leads, below the
// fixture's base; nothing where no file may be served.
struct Root {
  std::string_view name;
  std::optional<std::string_view> leads_to;
};
constexpr Root kRoots[] = {
    {"web", "drive/web"},          {"\\WEB", "drive/web"},     {"/web/", "drive/web"},
    {"Web/Sub", "drive/web/sub"},  {"", "drive"},              {"/", "drive"},
    {"other", "drive/other"},      {"web_link", "drive/web"},  {"web/subdir", "drive/web/sub"},
    {"escape_root", std::nullopt}, {"web/escape_dir", std::nullopt}, {"../outside", std::nullopt},
};
constexpr std::uint8_t kGivenRoot = 12;

class Fixture {
 public:
  Fixture() : base_(fs::temp_directory_path() / ("qx9_static_files_fuzz_" + std::to_string(::getpid()))) {
    fs::remove_all(base_);
    file("outside/SECRET.TXT");
    file("outside/INDEX.HTM");
    file("drive/TOP.TXT");
    file("drive/web/INDEX.HTM");
    file("drive/web/Page.Htm");
    file("drive/web/dup.txt");
    file("drive/web/DUP.TXT");
    file("drive/web/sub/DEEP.TXT");
    file("drive/web/sub/index.htm");
    file("drive/other/OTHER.HTM");
    link("sub/DEEP.TXT", "drive/web/inside.htm");
    link("sub", "drive/web/subdir");
    link("../TOP.TXT", "drive/web/up.txt");
    link("../../outside/SECRET.TXT", "drive/web/escape.txt");
    link((base_ / "outside/SECRET.TXT").string(), "drive/web/absolute.txt");
    link("../../outside", "drive/web/escape_dir");
    link("loop", "drive/web/loop");
    link("missing", "drive/web/dangling");
    link("../web", "drive/other/back");
    link("web", "drive/web_link");
    link("../outside", "drive/escape_root");
    check(::mkfifo((base_ / "drive/web/fifo").c_str(), 0600) == 0, "cannot make the fixture's FIFO");
    // Too big to be served; sparse, so it costs no disk.
    std::ofstream(base_ / "drive/web/BIG.BIN").close();
    fs::resize_file(base_ / "drive/web/BIG.BIN", kMaxStaticFileBytes + 1);
    files_.emplace(base_ / "drive");
  }
  ~Fixture() { fs::remove_all(base_); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  const fs::path& base() const { return base_; }
  const StaticFiles& files() const { return files_.value(); }
  // The file whose content this is: each file's content is its own path.
  std::optional<fs::path> file_with(std::string_view content) const {
    const auto found = contents_.find(std::string(content));
    if (found == contents_.end()) return std::nullopt;
    return found->second;
  }

 private:
  void file(const std::string& name) {
    const fs::path path = base_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << name;
    contents_[name] = fs::canonical(path);
  }
  void link(const std::string& target, const std::string& name) { fs::create_symlink(target, base_ / name); }

  fs::path base_;
  std::map<std::string, fs::path> contents_;
  std::optional<StaticFiles> files_;
};

const Fixture& fixture() {
  static const Fixture fixture;
  return fixture;
}

bool lies_within(const fs::path& path, const fs::path& directory) {
  const auto [at, _] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return at == directory.end();
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  using namespace qx9::fuzz;
  const Fixture& drive = fixture();
  FuzzInput input(data, size);
  const auto choice = static_cast<std::uint8_t>(input.byte() % (kGivenRoot + 1));
  const std::string root_name(choice == kGivenRoot ? input.counted() : kRoots[choice].name);
  const std::string main_page(input.counted());
  const std::string url_path(input.rest());

  HttpResponse response;
  if (!drive.files().serve(url_path, root_name, main_page, response)) return 0;
  const std::string_view body = response.body;
  const auto where = [&] {
    return fmt::format("root \"{}\", main page \"{}\", path \"{}\"", printable(root_name), printable(main_page),
                       printable(url_path));
  };
  if (response.status == 403) {
    if (body.find(drive.base().string()) != std::string_view::npos || response.content_type != "text/plain")
      fail("403 tells where the file lies: " + where());
    return 0;
  }
  if (response.status != 200) fail(fmt::format("status {} for {}", response.status, where()));
  const std::optional<fs::path> file = drive.file_with(body);
  if (!file) fail(fmt::format("served \"{}\", no whole file, for {}", printable(body), where()));
  // A root given by name leads somewhere inside the drive, or nowhere.
  const std::optional<fs::path> root =
      choice == kGivenRoot ? std::optional(drive.base() / "drive")
      : kRoots[choice].leads_to ? std::optional(drive.base() / *kRoots[choice].leads_to)
                                : std::nullopt;
  if (!root || !lies_within(*file, fs::canonical(*root)))
    fail(fmt::format("served {}, outside the web root, for {}", file->string(), where()));
  return 0;
}
