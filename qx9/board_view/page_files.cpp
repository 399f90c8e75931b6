#include "qx9/board_view/page_files.h"

#include <array>
#include <utility>

// Each file's bytes between two labels, taken in whole by the assembler when this
// file is compiled; CMake names the files and rebuilds this one when they change.
#define QX9_EMBED(name, path)                                                                    \
  asm(".pushsection .rodata\n.balign 16\nqx9_page_" #name "_begin:\n.incbin \"" path "\"\n" \
      "qx9_page_" #name "_end:\n.popsection");                                                 \
  extern "C" const char qx9_page_##name##_begin[], qx9_page_##name##_end[];

QX9_EMBED(index, QX9_PAGE_DIR "/index.html")
QX9_EMBED(module, QX9_PAGE_DIR "/board_view.js")
QX9_EMBED(style, QX9_PAGE_DIR "/board_view.css")
QX9_EMBED(elements, QX9_WOKWI_ELEMENTS)

namespace qx9 {
namespace {

std::string_view bytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

const PageFile* page_file(std::string_view path) {
  static const std::array<std::pair<std::string_view, PageFile>, 4> kFiles{{
      {"/", {"text/html; charset=utf-8", bytes(qx9_page_index_begin, qx9_page_index_end)}},
      {"/board_view.js", {"text/javascript; charset=utf-8", bytes(qx9_page_module_begin, qx9_page_module_end)}},
      {"/board_view.css", {"text/css; charset=utf-8", bytes(qx9_page_style_begin, qx9_page_style_end)}},
      {"/wokwi-elements.js",
       {"text/javascript; charset=utf-8", bytes(qx9_page_elements_begin, qx9_page_elements_end)}},
  }};
  for (const auto& [name, file] : kFiles) {
    if (name == path) return &file;
  }
  return nullptr;
}

}  // namespace qx9
