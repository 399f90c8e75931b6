// The form-item service's decoding of a whole 2 KiB post, item by item, into the
// name and value blocks the form programs give it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "bench/checks.h"
#include "qx9/os/form_items.h"

namespace qx9::bench {
namespace {

constexpr std::size_t kPostBytes = 2048;
constexpr std::size_t kNameBytes = 50;
constexpr std::size_t kValueBytes = 250;

// Items with escapes and blanks, as a browser encodes a filled-in form; the last
// value is padded so the post is exactly kPostBytes long.
std::string two_kib_post() {
  std::string post;
  for (int i = 0; post.size() + 64 < kPostBytes; ++i)
    post += "field" + std::to_string(i) + "=Hello+QX9%21+%3Cvalue%3E+" + std::to_string(i * 37) + "&";
  post += "last=";
  post.resize(kPostBytes, 'z');
  return post;
}

struct Decoded {
  std::size_t items = 0;
  std::size_t characters = 0;  // written, names and values together
  bool operator==(const Decoded&) const = default;
};

Decoded decode_all(std::string_view post) {
  char name[kNameBytes];
  char value[kValueBytes];
  Decoded decoded;
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::string_view rest = post.substr(at);
    const RawFormItem item = split_form_item(rest);
    decoded.characters += decode_form_text(item.name, name, sizeof name);
    decoded.characters += decode_form_text(item.value, value, sizeof value);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(value);
    ++decoded.items;
    const std::size_t next = next_form_item(rest);
    at = next == std::string_view::npos ? next : at + next;
  }
  return decoded;
}

void FormItemDecoding_2KiB(benchmark::State& state) {
  const std::string post = two_kib_post();
  char value[kValueBytes];
  decode_form_text(split_form_item(post).value, value, sizeof value);
  if (std::string(value) != "Hello QX9! <value> 0")
    return fail(state, std::string("the first value decoded as ") + value);
  const Decoded first = decode_all(post);
  Decoded decoded = first;
  for (auto _ : state) {
    decoded = decode_all(post);
    if (decoded != first) break;
  }
  if (decoded != first) return fail(state, "a decoding differed from the first");
  state.SetBytesProcessed(state.iterations() * static_cast<benchmark::IterationCount>(kPostBytes));
  state.counters["items"] = static_cast<double>(first.items);
}
BENCHMARK(FormItemDecoding_2KiB);

}  // namespace
}  // namespace qx9::bench
