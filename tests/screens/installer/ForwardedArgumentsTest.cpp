// What a second instance sends over the instance channel, and how the words
// of a forwarded command line are read.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/process/ProcessMutex.h"
#include "foundation/process/StartupInfo.h"
#include "privileged/NamedPipe.h"
#include "screens/installer/ForwardedArguments.h"
#include "screens/installer/InteractiveInstaller.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(ForwardedArguments, MessageIsTheArgumentsJoinedByNulInUtf8) {
  EXPECT_EQ(ui::encodeForwardedArguments({L"--update", L"--offlineMode"}), std::string("--update\0--offlineMode", 22));
  EXPECT_EQ(ui::encodeForwardedArguments({}), "");
  EXPECT_EQ(ui::encodeForwardedArguments({L"caf\u00e9"}), "caf\xC3\xA9");

  EXPECT_EQ(ui::decodeForwardedArguments(std::string("a\0\0b", 4)), (std::vector<std::wstring>{L"a", L"", L"b"}));
  EXPECT_EQ(ui::decodeForwardedArguments(""), (std::vector<std::wstring>{L""}));
}

TEST(ForwardedArguments, InstallIdNeedsTwoCharactersBetweenTheBrackets) {
  struct Case {
    const wchar_t* argument;
    std::optional<std::wstring> id;
  };
  for (const Case& c : {Case{L"[]", std::nullopt}, Case{L"[a]", std::nullopt}, Case{L"[ab]", L"ab"},
                        Case{L" [ab]", std::nullopt}, Case{L"[ab] ", std::nullopt}, Case{L"[[x]]", L"[x]"},
                        Case{L"ab", std::nullopt}}) {
    EXPECT_EQ(ui::installIdOf(c.argument), c.id) << wideToUtf8(c.argument);
  }
}

TEST(SecondInstance, SendsOneMessageToTheFirstInstancesReadEnd) {
  test::TempRoot root;
  NamedPipe readEnd;
  readEnd.listenAt(instanceChannelPath());
  forwardToFirstInstance({L"--update", L"--offlineMode"});
  // The message went out before the write end closed.
  std::string message;
  ASSERT_TRUE(readEnd.read(message)) << wideToUtf8(readEnd.errorText());
  EXPECT_EQ(message.size(), 22u);
  EXPECT_EQ(message, std::string("--update\0--offlineMode", 22));
}

// The built program, started while another process holds the single-instance
// lock, forwards its command line and ends with 0 without a display.
TEST(SecondInstance, ProgramForwardsAndEndsWithoutAWindow) {
  test::InstallerSandbox sandbox;
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  ProcessMutex firstInstance(kSingleInstanceLockName);
  ASSERT_TRUE(firstInstance.isLocked());
  firstInstance.releaseWaiters();

  NamedPipe readEnd;
  readEnd.listenAt(instanceChannelPath());
  const auto started = std::chrono::steady_clock::now();
  test::ProgramResult result = sandbox.run({"--skipUpdate", "caf\xC3\xA9"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  std::string message;
  ASSERT_TRUE(readEnd.read(message)) << result.output;
  EXPECT_EQ(message, std::string("--skipUpdate\0caf\xC3\xA9", 18));

  // Nobody reads: the message is lost, the run still ends normally.
  readEnd.close();
  result = sandbox.run({"--skipUpdate"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace corvalynth
