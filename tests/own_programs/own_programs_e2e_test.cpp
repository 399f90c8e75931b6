// Programs of a user's own, built from folders of their own: run as the shipped
// ones are, and a mistake of theirs caught.
#include <gtest/gtest.h>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

TEST(OwnProgramsEndToEnd, QxRunRunsAProgramOfOnesOwn) {
  LauncherProcess qx9({"run", "mygreeting", "one", "two"}, false);
  EXPECT_EQ(qx9.wait(), 5);
  EXPECT_EQ(qx9.console(), "Hello from a program of my own, with 2 argument(s)\r\n");
  EXPECT_EQ(qx9.diagnostics(), "");
}

TEST(OwnProgramsEndToEnd, AProgramOfOnesOwnHasItsOwnExecutableToo) {
  Subprocess program({QX9_OWN_EXECUTABLE, "one"});
  EXPECT_EQ(program.wait(), 5);
  EXPECT_EQ(program.out(), "Hello from a program of my own, with 1 argument(s)\r\n");
}

TEST(OwnProgramsEndToEnd, AMistakeInAProgramOfOnesOwnIsCaughtAndSaid) {
  LauncherProcess qx9({"run", "mymistake"}, false);
  EXPECT_EQ(qx9.wait(), 255);
  EXPECT_EQ(qx9.console(), "Filling the buffer\r\n");
  // The static segment's number depends on what else the launcher holds.
  const std::string said = qx9.diagnostics();
  EXPECT_TRUE(said.starts_with("qx9: mymistake: ended by general protection fault at ")) << said;
  EXPECT_TRUE(said.ends_with(":0008: access: past the end of static array (8 bytes)\n")) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

}  // namespace
}  // namespace qx9::testing
