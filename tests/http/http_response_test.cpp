/*
 * Checks who owns the bytes of a response body, without a server. Compile-time assertions fix
 * which types may be assigned as static text or as a body, and the tests show that static text is
 * referenced in place, copied text belongs to the response, and an allocated body can be cut to
 * the length used.
 */
#include "qx9/http/http_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace qx9 {
namespace {

// What an answer keeps a view of can only be static: a handler's own string
// would be gone before the answer is written.
static_assert(std::is_assignable_v<StaticText&, const char (&)[11]>);
static_assert(!std::is_assignable_v<StaticText&, std::string_view>);
static_assert(!std::is_assignable_v<StaticText&, const char*>);
static_assert(!std::is_assignable_v<StaticText&, std::string>);
static_assert(std::is_assignable_v<ResponseBody&, StaticText>);
static_assert(!std::is_assignable_v<ResponseBody&, std::string_view>);
static_assert(!std::is_assignable_v<ResponseBody&, std::string>);

TEST(HttpResponse, AStaticBodyIsKeptWhereItLies) {
  static constexpr char kPage[] = "<p>static</p>";
  HttpResponse response(200, "text/html", kPage);
  // Compares addresses, not text: the body must point at the array itself.
  EXPECT_EQ(response.body.data(), kPage);
  EXPECT_EQ(response.body, "<p>static</p>");
  EXPECT_EQ(response.content_type, "text/html");
}

TEST(HttpResponse, ACopiedBodyIsTheAnswersOwnAndTravelsWithACopyOfIt) {
  HttpResponse response;
  {
    const std::string page = "made by the handler";
    response.copy_body(page);
  }
  const HttpResponse copy = response;
  EXPECT_EQ(response.body, "made by the handler");
  EXPECT_EQ(copy.body, "made by the handler");
  // Different addresses show that the copy has its own bytes and does not lean on the first
  // response.
  EXPECT_NE(copy.body.data(), response.body.data());
}

TEST(HttpResponse, ABodyAllocatedLargerIsShrunkToWhatWasWritten) {
  HttpResponse response;
  const std::span<char> room = response.allocate_body(16);
  std::string_view("written").copy(room.data(), 7);
  // Without this the body would keep all 16 allocated bytes, of which only 7 were written.
  response.shrink_body(7);
  EXPECT_EQ(response.body, "written");
}

}  // namespace
}  // namespace qx9
