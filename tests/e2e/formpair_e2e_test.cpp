/*
 * Fetches the form page of formpair, with and without a query, then posts to its second entry as a
 * browser would and compares the whole answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/launcher_process.h"
#include "tests/forms/formpair_pages.h"

namespace qx9::testing {
namespace {

using namespace formpair_pages;

TEST(FormpairEndToEnd, TheFormPageAndItsPost) {
  LauncherProcess qx9(serving_run("formpair"));
  for (const std::string path : {"submitexample_2", "submitexample_2?a=1"}) {
    SCOPED_TRACE(path);
    const HttpReply form = http_request_once_installed(qx9.url() + path);
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(form.content_type, "text/html");
    EXPECT_EQ(form.body, kSubmitPage);
  }
  // What a browser posts from the form page, as it encodes it.
  const std::string fields = "Testtext1=hello+there&Testtext2=%3Cb%3E&Button=Submit";
  // The expected page holds the decoded values: the plus becomes a space, and %3C and %3E become
  // angle brackets.
  const HttpReply page = http_request_once_installed(qx9.url() + "processform_2", &fields);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, kHead + item1("Testtext1", "hello there") + item2("Testtext2", "<b>") + kTail);
  qx9.interrupt();
  // 130 is 128 + 2, the number of SIGINT.
  EXPECT_EQ(qx9.wait(), 130);
}

}  // namespace
}  // namespace qx9::testing
