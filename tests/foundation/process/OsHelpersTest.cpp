/*
 * Tests the OS helpers: os-release text parsed into a name-to-value map, version numbers from
 * VERSION_ID, the text naming the distribution and the kernel, process ids and liveness, and
 * whether the process has elevated privileges. The detail:: functions take text or maps, so they
 * get fixed input; osVersionString and the process checks run against the live system.
 */
#include "foundation/process/OsHelpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(OsHelpers, ParsesOsReleaseFiles) {
  // Comment lines, lines without '=' and leading blanks are dropped; double quotes allow backslash
  // escapes of quote, dollar and backslash, single quotes keep their text as is, and lower-case
  // keys are kept.
  const auto values = detail::parseOsRelease(
      "# a comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Single \"quoted\"'\n"
      "VERSION_ID=12\n"
      "  ID=debian   # trailing comment\n"
      "ESCAPED=\"a \\\"b\\\" \\$c \\\\d\"\n"
      "not a line\n"
      "lower_case=x\n"
      "EMPTY=\n");
  const std::map<std::string, std::string> expected{
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Single \"quoted\""},
      {"VERSION_ID", "12"},
      {"ID", "debian"},
      {"ESCAPED", "a \"b\" $c \\d"},
      {"lower_case", "x"},
      {"EMPTY", ""},
  };
  EXPECT_EQ(values, expected);
}

TEST(OsHelpers, VersionNumbersFromVersionId) {
  // Up to three dot-separated numbers are read and a fourth is ignored; a missing or non-numeric
  // part gives 0, while "39~beta" keeps its leading 39.
  const struct {
    const char* versionId;
    int major, minor, patch;
  } cases[] = {
      {"12", 12, 0, 0},     {"22.04", 22, 4, 0}, {"3.18.4", 3, 18, 4}, {"1.2.3.4", 1, 2, 3},
      {"rolling", 0, 0, 0}, {"", 0, 0, 0},       {"39~beta", 39, 0, 0},
  };
  for (const auto& c : cases) {
    const OsVersion version = detail::osVersionFromRelease({{"VERSION_ID", c.versionId}});
    EXPECT_EQ(version.major, c.major) << c.versionId;
    EXPECT_EQ(version.minor, c.minor) << c.versionId;
    EXPECT_EQ(version.patch, c.patch) << c.versionId;
  }
  // With no VERSION_ID at all, every part is 0.
  const OsVersion none = detail::osVersionFromRelease({});
  EXPECT_EQ(none.major + none.minor + none.patch, 0);
}

TEST(OsHelpers, VersionTextNamesTheDistributionAndKernel) {
  // PRETTY_NAME is preferred over NAME; without it, NAME and VERSION are joined by a blank, and
  // with nothing known the text is just Linux.
  EXPECT_EQ(detail::osVersionText({{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}, {"NAME", "Debian"}}, "6.1.0-13"),
            L"Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13");
  EXPECT_EQ(detail::osVersionText({{"NAME", "Fedora Linux"}, {"VERSION", "39 (Workstation)"}}, "6.5"),
            L"Fedora Linux 39 (Workstation), kernel 6.5");
  EXPECT_EQ(detail::osVersionText({}, ""), L"Linux");

  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  // The live text must end with the running kernel's release as uname reports it.
  const std::wstring text = osVersionString();
  EXPECT_TRUE(endsWith(text, L", kernel " + utf8ToWide(names.release))) << wideToUtf8(text);
  EXPECT_FALSE(startsWith(text, L"MacOS"));
}

TEST(OsHelpers, ProcessIds) {
  EXPECT_EQ(getProcessId(), static_cast<int>(getpid()));
  EXPECT_TRUE(isProcessAlive(getProcessId()));
  // Another account's process counts as alive.
  EXPECT_TRUE(isProcessAlive(1));
  // Once waited for, the ended child's id no longer counts as alive.
  const int ended = test::startProcess({"/bin/true"});
  test::waitProcess(ended);
  EXPECT_FALSE(isProcessAlive(ended));
}

TEST(OsHelpers, OnlyRootHasElevatedPrivileges) {
  if (::geteuid() != 0) {
    EXPECT_FALSE(hasElevatedPrivileges());
    return;
  }
  EXPECT_TRUE(hasElevatedPrivileges());
  // As root, switching the effective user to 65534 must make the check false; the id is switched
  // back before the result is asserted, so the rest of the run stays root.
  ASSERT_EQ(::seteuid(65534), 0);
  const bool asNobody = hasElevatedPrivileges();
  ASSERT_EQ(::seteuid(0), 0);
  EXPECT_FALSE(asNobody);
}

}  // namespace
}  // namespace corvalynth
