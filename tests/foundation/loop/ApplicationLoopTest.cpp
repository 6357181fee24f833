#include "foundation/loop/ApplicationLoop.h"

#include <glib.h>
#include <gtest/gtest.h>


namespace corvalynth {
namespace {

TEST(ApplicationLoop, StopFromACallbackEndsTheLoop) {
  stopApplication();  // no loop: nothing happens
  EXPECT_FALSE(isApplicationRunning());
  int calls = 0;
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

}  // namespace
}  // namespace corvalynth
