/*
 * Carries the page's files inside the program and serves them by path, each with its type, its
 * bytes, a gzip copy and a tag. The assembler places the raw bytes between labels, and the first
 * lookup builds the table from them, compressing and hashing each file once. The two header checks
 * at the end let the caller choose between the plain and gzip bytes, or send no body; both walk
 * comma-separated lists through any_item().
 */
#include "qx9/board_view/page_files.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

// Each file's bytes between two labels, taken in whole by the assembler when this
// file is compiled; CMake names the files and rebuilds this one when they change.
#define QX9_EMBED(name, path)                                                                    \
  asm(".pushsection .rodata\n.balign 16\nqx9_page_" #name "_begin:\n.incbin \"" path "\"\n" \
      "qx9_page_" #name "_end:\n.popsection");                                                 \
  extern "C" const char qx9_page_##name##_begin[], qx9_page_##name##_end[];

// A new script needs a line here, a QX9_MODULE row in page_file() and a larger array size there.
// The first argument names the labels, so it must be unique and a valid identifier.
QX9_EMBED(index, QX9_PAGE_DIR "/index.html")
QX9_EMBED(style, QX9_PAGE_DIR "/board_view.css")
QX9_EMBED(board_view, QX9_PAGE_DIR "/board_view.js")
QX9_EMBED(boards, QX9_PAGE_DIR "/boards.js")
QX9_EMBED(bus_time, QX9_PAGE_DIR "/bus_time.js")
QX9_EMBED(dom, QX9_PAGE_DIR "/dom.js")
QX9_EMBED(event_link, QX9_PAGE_DIR "/event_link.js")
QX9_EMBED(lane_painter, QX9_PAGE_DIR "/lane_painter.js")
QX9_EMBED(port_trace, QX9_PAGE_DIR "/port_trace.js")
QX9_EMBED(programs, QX9_PAGE_DIR "/programs.js")
QX9_EMBED(signal_history, QX9_PAGE_DIR "/signal_history.js")
QX9_EMBED(time_axis, QX9_PAGE_DIR "/time_axis.js")
QX9_EMBED(timing_lanes, QX9_PAGE_DIR "/timing_lanes.js")
QX9_EMBED(timing_view, QX9_PAGE_DIR "/timing_view.js")
QX9_EMBED(elements, QX9_WOKWI_ELEMENTS)

namespace qx9 {
namespace {

// The end label marks the first byte past the file, so the difference is its exact length; no
// terminating zero follows.
std::string_view bytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  // 16 over the window bits asks for a gzip header and trailer.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start compressing");
  // deflateBound gives the largest size the output can take, so a single deflate call with
  // Z_FINISH can complete without a loop that grows the buffer.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Cuts the buffer from that upper bound down to the bytes actually written.
  out.resize(stream.total_out);
  // Called before the result is tested, so zlib's state is freed on the throwing path too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not compress a page file");
  return out;
}

// FNV-1a: a change of the file is a new tag; no one gains by forging one.
std::string etag_of(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The cast keeps the tag independent of whether char is signed: byte 0xCD as a signed char is
  // -51, which would widen to 0xFFFFFFFFFFFFFFCD and flip the upper bits as well.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return fmt::format("\"{:016x}\"", hash);
}

PageFile made(std::string_view content_type, std::string_view bytes) {
  return {content_type, bytes, gzip(bytes), etag_of(bytes)};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each` with every comma-separated item of a header value, trimmed.
template <class Each>
bool any_item(std::string_view list, Each each) {
  while (!list.empty()) {
    // For "gzip, br" the comma is at 4: "gzip" is tried first, then " br" is left and trimmed to
    // "br". Without a comma, substr takes the whole rest and the loop ends after it.
    const std::size_t comma = list.find(',');
    if (each(trimmed(list.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

const PageFile* page_file(std::string_view path) {
// QX9_MODULE(dom) becomes the path "/dom.js" with the bytes between the qx9_page_dom labels, so a
// script's label has to match its file name.
#define QX9_MODULE(name) {"/" #name ".js", made(kScript, bytes(qx9_page_##name##_begin, qx9_page_##name##_end))}
  static constexpr std::string_view kScript = "text/javascript; charset=utf-8";
  // Built on the first call, while other threads calling meanwhile wait for it. The table is
  // constant afterwards, so the pointers returned stay valid and can serve as keys. The size must
  // match the rows: a larger one would leave entries with an empty path.
  static const std::array<std::pair<std::string_view, PageFile>, 15> kFiles{{
      {"/", made("text/html; charset=utf-8", bytes(qx9_page_index_begin, qx9_page_index_end))},
      {"/board_view.css", made("text/css; charset=utf-8", bytes(qx9_page_style_begin, qx9_page_style_end))},
      QX9_MODULE(board_view),
      QX9_MODULE(boards),
      QX9_MODULE(bus_time),
      QX9_MODULE(dom),
      QX9_MODULE(event_link),
      QX9_MODULE(lane_painter),
      QX9_MODULE(port_trace),
      QX9_MODULE(programs),
      QX9_MODULE(signal_history),
      QX9_MODULE(time_axis),
      QX9_MODULE(timing_lanes),
      QX9_MODULE(timing_view),
      {"/wokwi-elements.js", made(kScript, bytes(qx9_page_elements_begin, qx9_page_elements_end))},
  }};
#undef QX9_MODULE
  for (const auto& [name, file] : kFiles) {
    if (name == path) return &file;
  }
  return nullptr;
}

// True once an item names gzip with a quality other than zero; an empty header value has no items
// and gives false.
bool accepts_gzip(std::string_view accept_encoding) {
  return any_item(accept_encoding, [](std::string_view item) {
    const std::size_t semicolon = item.find(';');
    if (trimmed(item.substr(0, semicolon)) != "gzip") return false;
    if (semicolon == std::string_view::npos) return true;
    std::string_view quality = trimmed(item.substr(semicolon + 1));
    if (!quality.starts_with("q=")) return true;
    quality.remove_prefix(2);
    // Any character besides zeros and dots means a quality above zero: "0.5" is accepted for its
    // 5, while "0" and "0.000" are refused.
    return quality.find_first_not_of("0.") != std::string_view::npos;
  });
}

bool matches_etag(std::string_view if_none_match, std::string_view etag) {
  return any_item(if_none_match, [&](std::string_view item) {
    // If-None-Match compares weakly, so W/"ab" matches the tag "ab"; the quotes are part of both
    // sides.
    if (item.starts_with("W/")) item.remove_prefix(2);
    return item == "*" || item == etag;
  });
}

}  // namespace qx9
