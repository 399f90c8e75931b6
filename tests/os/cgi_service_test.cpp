/*
 * Tests the interrupt service through which a resident program installs its own web pages and sets
 * the server's main page and root directory. Calls are made inside within_program or a started
 * program, since the service ties an entry to the program that installed it; requests then go
 * through serve or served to see whether the entry answers. A refused call returns CGI_ERROR and
 * says one diagnostic line, so many tests check the lines as well as the answer. Entries still
 * installed when their program ends are removed by the system.
 */
#include "qx9/os/cgi_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cgi/CGI.h"
#include "cgi/resident_program.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

// Answering without a page is what the tests see as status 204.
void StackFunction(rpCgiPtr request) {
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}
// Never needs to run: it only supplies a routine of the other calling form.
void RegisterFunction(CPU&) {}

// One raise of interrupt 0xAB with DX:SI = address; returns DX.
std::uint16_t service(std::uint8_t function, FarPtr<const void> address = nullptr) {
  return static_cast<std::uint16_t>(cgi_service_call(function, address));
}

class CgiServiceTest : public testing::SimulatedController {};

TEST_F(CgiServiceTest, InstallServesTheEntryAndRemoveTakesItBack) {
  static CGI_Entry entry;
  within_program([&] {
    // The entry's path has no leading slash, though the request for it does.
    entry = {MK_FP("probe"), CGI_METHOD_GET, FP_CODE(StackFunction)};
    ASSERT_EQ(service(CGI_INSTALL, MK_FP(entry)), CGI_SUCCESS);
    EXPECT_EQ(serve(get("/probe")).status, 204);
    EXPECT_FALSE(served(post("/probe", ""))) << "another method is not served by the entry";
    // Removal takes the path's address, where installation takes the entry's.
    EXPECT_EQ(service(CGI_DELETE, entry.PathPtr), CGI_SUCCESS);
    EXPECT_FALSE(served(get("/probe")));
    EXPECT_EQ(service(CGI_DELETE, entry.PathPtr), CGI_ERROR) << "already removed";
  });
  EXPECT_TRUE(diagnostics().size() == 1) << "the second removal is said";
}

// A request path that goes on past the entry's name, even with NULs only, is
// another path.
TEST_F(CgiServiceTest, AnEntryServesItsWholePathOnly) {
  static CGI_Entry entry;
  within_program([&] {
    entry = {MK_FP("probe"), CGI_METHOD_GET, FP_CODE(StackFunction)};
    ASSERT_EQ(service(CGI_INSTALL, MK_FP(entry)), CGI_SUCCESS);
    // The lengths are given because a string built from a plain literal would stop at the first
    // NUL: "/probe" is 6 characters, so 7 keeps one NUL and 8 keeps two.
    for (const std::string& path : {std::string("/probe\0", 7), std::string("/probe\0\0", 8), std::string("/prob"),
                                    std::string("/probes"), std::string("/Probe")}) {
      EXPECT_FALSE(served(get(path))) << testing::visible(path);
    }
    // Shows that the misses above came from the paths and not from an entry that was gone.
    EXPECT_EQ(serve(get("/probe")).status, 204);
  });
}

// One call that must be refused. The function is part of the case because the entry's routine must
// have the calling form that the function installs.
struct BadInstall {
  const char* name;
  CGI_Entry entry;
  std::uint8_t function;
};

TEST_F(CgiServiceTest, InstallRefusesWhatItCannotServe) {
  static char unterminated[3] = {'a', 'b', 'c'};
  // One byte over the limit plus a NUL: the static array starts as zeros and the fill leaves the
  // last one. The path is thus refused for its length, not for a missing end.
  static char long_path[CgiService::kMaxPathBytes + 2];
  std::fill(long_path, long_path + CgiService::kMaxPathBytes + 1, 'p');  // one over
  within_program([&] {
    const FarCode stack = FP_CODE(StackFunction);
    const FarCode reg = FP_CODE(RegisterFunction);
    static CGI_Entry entries[] = {{MK_FP("x"), CGI_METHOD_GET, {}}};
    const BadInstall cases[] = {
        {"null path", {nullptr, CGI_METHOD_GET, stack}, CGI_INSTALL},
        {"path without NUL", {MK_FP(unterminated), CGI_METHOD_GET, stack}, CGI_INSTALL},
        {"empty path", {MK_FP(""), CGI_METHOD_GET, stack}, CGI_INSTALL},
        {"path too long", {MK_FP(long_path), CGI_METHOD_GET, stack}, CGI_INSTALL},
        {"method 2", {MK_FP("x"), 2, stack}, CGI_INSTALL},
        {"null function", {MK_FP("x"), CGI_METHOD_GET, nullptr}, CGI_INSTALL},
        {"data as function", {MK_FP("x"), CGI_METHOD_GET, far_cast<const void>(MK_FP(entries))}, CGI_INSTALL},
        {"register-style with 1", {MK_FP("x"), CGI_METHOD_GET, reg}, CGI_INSTALL},
        {"stack-style with 9", {MK_FP("x"), CGI_METHOD_GET, stack}, CGI_INSTALL_REGISTER_STYLE},
    };
    for (const BadInstall& bad : cases) {
      SCOPED_TRACE(bad.name);
      // Each case is copied into the same static slot, so the far address passed stays the same
      // and only the contents vary.
      entries[0] = bad.entry;
      EXPECT_EQ(service(bad.function, MK_FP(entries)), CGI_ERROR);
    }
    EXPECT_EQ(service(CGI_INSTALL, nullptr), CGI_ERROR) << "null entry";
    EXPECT_EQ(service(CGI_INSTALL, FarPtr<void>(0x0EEE, 0)), CGI_ERROR) << "unmapped entry";
    EXPECT_EQ(controller().cgi().installed_count(), 0u);
  });
  // Nine cases from the table, the null entry and the unmapped entry make 11.
  EXPECT_EQ(diagnostics().size(), 11u) << "each refusal is said once";
}

TEST_F(CgiServiceTest, APathFillsItsLimitExactly) {
  // Room for the longest path and its NUL, which is the zero the fill leaves at the end.
  static char longest[CgiService::kMaxPathBytes + 1];
  std::fill(longest, longest + CgiService::kMaxPathBytes, 'p');
  static CGI_Entry entry;
  within_program([&] {
    entry = {MK_FP(longest), CGI_METHOD_GET, FP_CODE(StackFunction)};
    EXPECT_EQ(service(CGI_INSTALL, MK_FP(entry)), CGI_SUCCESS);
    EXPECT_EQ(serve(get("/" + std::string(longest))).status, 204);
    EXPECT_EQ(service(CGI_DELETE, entry.PathPtr), CGI_SUCCESS);
  });
  // The entry was removed by its program, so there is no line about one left installed.
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(CgiServiceTest, TableIsBoundedAndAPathServesOneEntryPerMethod) {
  static char paths[CgiService::kMaxEntries + 1][8];
  static CGI_Entry entries[CgiService::kMaxEntries + 1];
  within_program([&] {
    static CGI_Entry get_entry, post_entry, again;
    get_entry = {MK_FP("same"), CGI_METHOD_GET, FP_CODE(StackFunction)};
    post_entry = {MK_FP("same"), CGI_METHOD_POST, FP_CODE(StackFunction)};
    // A copy at another address is still a duplicate: path and method identify an entry, not where
    // it lies.
    again = get_entry;
    EXPECT_EQ(service(CGI_INSTALL, MK_FP(get_entry)), CGI_SUCCESS);
    EXPECT_EQ(service(CGI_INSTALL, MK_FP(post_entry)), CGI_SUCCESS);
    EXPECT_EQ(service(CGI_INSTALL, MK_FP(again)), CGI_ERROR) << "second install of a path and method";
    // The two entries for "same" hold the first two places, so counting starts at 2. The last
    // pass, with i equal to kMaxEntries, finds the table full and must be refused.
    for (std::size_t i = 2; i <= CgiService::kMaxEntries; ++i) {
      std::snprintf(paths[i], sizeof paths[i], "p%zu", i);
      entries[i] = {MK_FP(paths[i]), CGI_METHOD_GET, FP_CODE(StackFunction)};
      EXPECT_EQ(service(CGI_INSTALL, MK_FP(entries[i])), i < CgiService::kMaxEntries ? CGI_SUCCESS : CGI_ERROR)
          << paths[i];
    }
  });
  EXPECT_EQ(controller().cgi().installed_count(), 0u) << "the program's end removes what it left";
  // The name is that of the last entry that fitted, p31 for a limit of 32, so this text depends on
  // kMaxEntries.
  EXPECT_EQ(diagnostics().back(), "qx9: probe ended with \"p31\" still installed; removed");
}

TEST_F(CgiServiceTest, OnlyTheOwnerRemovesAnEntry) {
  static CGI_Entry entry;
  // The lambda captures nothing, and can use the entry only because it is static.
  auto& owner = start("owner", [](int, char*[]) -> int {
    entry = {MK_FP("owned"), CGI_METHOD_GET, FP_CODE(StackFunction)};
    service(CGI_INSTALL, MK_FP(entry));
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    regs.x.bx = 1000;
    // Keeps the program alive, and with it the entry, until it is stopped from outside.
    for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
  });
  // The owner runs on its own, so without this wait the intruder's removal could fail merely
  // because nothing was installed yet.
  testing::await_that([&] { return controller().cgi().installed_count() != 0; }, "an entry is installed");
  within_program([] { EXPECT_EQ(service(CGI_DELETE, MK_FP("owned")), CGI_ERROR); }, "intruder");
  EXPECT_TRUE(served(get("/owned")));
  owner.request_stop();
  EXPECT_EQ(owner.join(), ProgramTask::kStoppedExitValue);
  EXPECT_FALSE(served(get("/owned")));
  // Being still the last line, the refusal also shows that the owner's end added none.
  EXPECT_EQ(diagnostics().back(), "qx9: intruder: removal of \"owned\" refused: not installed by this program")
      << "a program stopped from outside is not blamed for the entry the system removes";
}

// The service's answer at ES:DI for function 6 or 5.
std::string server_copy(std::uint8_t function) {
  REGS regs{};
  SREGS segregs{};
  regs.h.ah = function;
  int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
  // The text is copied into a string here, so later changes of the setting do not affect the
  // result.
  return FarPtr<const char>(segregs.es, regs.x.di).c_str();
}

TEST_F(CgiServiceTest, MainPageAndRootDirectoryKeepTheServersOwnCopy) {
  within_program([] {
    static char name[16] = "home.htm";
    EXPECT_EQ(service(CGI_SET_MAIN_PAGE, MK_FP(name)), CGI_SUCCESS);
    // Overwriting the program's buffer would change the answer below if the service had kept only
    // its address.
    std::strcpy(name, "changed");
    EXPECT_EQ(service(CGI_SET_ROOT_DIR, MK_FP("site/pages")), CGI_SUCCESS);
    EXPECT_EQ(server_copy(CGI_GET_MAIN_PAGE), "home.htm");
    EXPECT_EQ(server_copy(CGI_GET_ROOT_DIR), "site/pages");
  });
  // Read after the program has ended: unlike an entry, the setting stays.
  EXPECT_EQ(controller().settings().get(ServerSettings::Name::kMainPage), "home.htm");
}

TEST_F(CgiServiceTest, SettingsAreNamesInsideTheDrive) {
  static const std::string longest(ServerSettings::kMaxNameBytes, 'n');
  // Either slash may separate parts, and one may lead or trail. Refused are names with nothing but
  // a slash, an empty part in the middle, "." or ".." as a part, a drive letter, or one byte over
  // the limit.
  const struct {
    std::string name;
    bool taken;
  } cases[] = {{"web", true},      {"\\web", true},   {"a\\b", true},   {"/abs", true},
               {"web/", true},     {longest, true},    {"", false},       {"/", false},
               {"../etc", false},  {"a/../b", false},  {"./x", false},    {"c:\\x", false},
               {"a//b", false},    {longest + "n", false}};
  within_program([&] {
    std::string kept = "web";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Large enough for the longest case, one byte over the limit, and its NUL.
      static char copy[ServerSettings::kMaxNameBytes + 2];
      std::strcpy(copy, c.name.c_str());
      const std::uint16_t expected = c.taken ? CGI_SUCCESS : CGI_ERROR;
      EXPECT_EQ(service(CGI_SET_MAIN_PAGE, MK_FP(copy)), expected);
      EXPECT_EQ(service(CGI_SET_ROOT_DIR, MK_FP(copy)), expected);
      // The name is expected back exactly as given: "web/" keeps its slash and "a\b" its
      // backslash.
      if (c.taken) kept = c.name;
      EXPECT_EQ(server_copy(CGI_GET_ROOT_DIR), kept) << "a refused name changes nothing";
    }
  });
}

// Another program may change a setting while one reads its copy: each reader
// keeps what it was shown until it asks again.
TEST_F(CgiServiceTest, ASettingShownStaysAsShownUntilAskedAgain) {
  within_program([] {
    REGS regs{};
    SREGS segregs{};
    regs.h.ah = CGI_GET_ROOT_DIR;
    int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
    // Holds the address itself and not a copy of the text, so the check below reads the server's
    // memory again after the change.
    const FarPtr<const char> shown(segregs.es, regs.x.di);
    static char name[] = "pages";
    EXPECT_EQ(service(CGI_SET_ROOT_DIR, MK_FP(name)), CGI_SUCCESS);
    // "web" is the root directory before any program sets one. The new name must not be written
    // over the text already shown.
    EXPECT_STREQ(shown.c_str(), "web");
    EXPECT_EQ(server_copy(CGI_GET_ROOT_DIR), "pages");
  });
}

TEST_F(CgiServiceTest, UnknownFunctionAnswersMinusOne) {
  within_program([] { EXPECT_EQ(service(10), CGI_ERROR); });
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"qx9: probe: CGI service has no function 10"});
}

}  // namespace
}  // namespace qx9
