/*
 * Tests that the application loop runs GLib sources until a callback stops it and can run again
 * afterwards, and that logInfoText writes an INFO line joining prefix and text, even when the text
 * is empty.
 */
#include "app/ApplicationLoop.h"

#include <gtest/gtest.h>
#include <glib.h>

#include "foundation/Logging.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(ApplicationLoop, StopFromACallbackEndsTheLoop) {
  stopApplication();  // no loop: nothing happens
  EXPECT_FALSE(isApplicationRunning());
  int calls = 0;
  // The timeout fires inside runApplication. It counts itself, sees the loop running and stops it,
  // and G_SOURCE_REMOVE keeps it from firing again.
  g_timeout_add(
      10,
      [](gpointer data) {
        ++*static_cast<int*>(data);
        EXPECT_TRUE(isApplicationRunning());
        stopApplication();
        return G_SOURCE_REMOVE;
      },
      &calls);
  runApplication();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(isApplicationRunning());

  // The loop can run again after it was stopped.
  g_idle_add(
      [](gpointer) {
        stopApplication();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  runApplication();
}

TEST(ApplicationLoop, LogInfoText) {
  test::TempRoot root;
  logInfoText("Command line: ", L"--quiet install");
  logInfoText("HTTP request: ", L"");
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Command line: --quiet install\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] HTTP request: \n"), std::wstring::npos);
}

}  // namespace
}  // namespace corvalynth
