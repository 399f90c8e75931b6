/*
 * Checks an answer in a fixed order: status, then each expected header, then the body checks. The
 * first failure ends the work and becomes the returned text, so later mismatches go unreported
 * until it is cured. An expectation left unset or empty passes.
 */
#include "qx9/scenario/answer_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "qx9/scenario/byte_excerpt.h"

namespace qx9::scenario {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Where char is signed, a byte above 0x7F would reach tolower as a negative number, which is
    // undefined; the cast prevents that.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> answer_differs(const Request& request, const HttpAnswer& answer) {
  if (request.status && answer.status != *request.status)
    return fmt::format("status: expected {}, got {}\nbody:     {}", *request.status, answer.status,
                       escaped(answer.body));
  for (const auto& [name, value] : request.expected_headers) {
    const std::string& wanted = name;
    // This finds the first header of the name, so when an answer repeats a name the later values
    // are not compared.
    const auto header = std::find_if(answer.headers.begin(), answer.headers.end(),
                                     [&wanted](const auto& got) { return same_name(got.first, wanted); });
    if (header == answer.headers.end()) return "header " + name + ": expected " + escaped(value) + ", got none";
    if (header->second != value) return "header " + name + " " + difference(value, header->second);
  }
  for (const TextCheck& check : request.body_checks) {
    if (!check.holds(answer.body)) return check.failure("body", answer.body);
  }
  return std::nullopt;
}

std::string answer_text(const HttpAnswer& answer) {
  std::string text = fmt::format("HTTP {}\r\n", answer.status);
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n" + answer.body;
}

}  // namespace qx9::scenario
