#include "services/Services.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/files/Paths.h"
#include "foundation/loop/HeartBeat.h"
#include "server/Session.h"
#include "server/SocialPresetsApi.h"
#include "services/ModuleRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "ui/core/Graphics.h"

namespace corvalynth {
namespace {

// Whether a timer of the main loop (the heartbeat, the file-watcher poll) is
// scheduled: the main context then has a bound on how long it may sleep.
bool mainLoopHasTimers() {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint timeout = -1;
  GPollFD fds[16];
  g_main_context_query(context, priority, &timeout, fds, 16);
  g_main_context_check(context, priority, fds, 0);
  g_main_context_release(context);
  return timeout >= 0;
}

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() { boost::filesystem::create_directories(paths().dataFolder); }

  // Each write gets a time of its own, some minutes back, so that the
  // watcher sees it without waiting for the clock's next second. The times
  // count down from one start: taken from the clock at each write, a write
  // one second later would get its predecessor's time again.
  void writeSession(const std::string& id) {
    test::writeFile(sessionFilePath(), "{\"id\": \"" + id + "\"}");
    boost::filesystem::last_write_time(sessionFilePath(), firstWriteTime - ++writes);
  }

  static bool sessionIs(const std::wstring& id) { return Session::get() && Session::get()->id() == id; }

  static bool servicesAreUp() {
    return heartBeat() && Session::get() && socialPresetsApi() && mainLoopHasTimers();
  }

  test::TempRoot root;
  const std::time_t firstWriteTime = std::time(nullptr) - 100;
  int writes = 0;
};

TEST_F(ServicesTest, SetUpLoadsTheSessionAndPollsItsFileUntilShutdown) {
  writeSession("at-start");
  initServices();
  ASSERT_TRUE(servicesAreUp());
  EXPECT_TRUE(isGraphicsInitialised());
  EXPECT_TRUE(sessionIs(L"at-start"));
  EXPECT_EQ(socialPresetsApi()->sessionId(), L"at-start");  // made after the session was loaded
  const boost::weak_ptr<ModuleRegistry> factory = ModuleRegistry::instance();

  // The session's watcher is polled, and the cloud client follows the session.
  writeSession("changed");
  ASSERT_TRUE(test::pumpMainLoopUntil([] { return sessionIs(L"changed"); }));
  EXPECT_EQ(socialPresetsApi()->sessionId(), L"changed");

  const boost::shared_ptr<Session> kept = Session::get();
  shutdownServices();
  EXPECT_FALSE(heartBeat());
  EXPECT_FALSE(Session::get());
  EXPECT_FALSE(socialPresetsApi());
  EXPECT_TRUE(factory.expired());
  EXPECT_FALSE(mainLoopHasTimers());  // neither heartbeat nor poll
}

TEST_F(ServicesTest, NestedSetUpsShareOneSetUp) {
  writeSession("first");
  initServices();
  const boost::shared_ptr<Session> first = Session::get();
  initServices();
  EXPECT_EQ(Session::get(), first);
  shutdownServices();
  EXPECT_TRUE(servicesAreUp());
  shutdownServices();
  EXPECT_FALSE(heartBeat());
  EXPECT_FALSE(Session::get());

  // After a complete tear-down everything starts afresh.
  writeSession("second");
  initServices();
  ASSERT_TRUE(servicesAreUp());
  EXPECT_NE(Session::get(), first);
  EXPECT_TRUE(sessionIs(L"second"));
  writeSession("third");
  EXPECT_TRUE(test::pumpMainLoopUntil([] { return sessionIs(L"third"); }));
  shutdownServices();
  EXPECT_FALSE(servicesAreUp());
}

TEST_F(ServicesTest, AFailedSetUpCountsNothingAndRunsAgainInFull) {
  writeSession("held");
  {
    // Another process keeps the session file's lock: the session cannot load.
    test::ChildProcess holder({SESSION_TEST_HELPER, "hold", "0"}, true);
    ASSERT_EQ(holder.readLine(), std::optional<std::string>("locked"));
    detail::setSessionLockPause([](std::chrono::milliseconds) {});
    test::ScopedRestore noPauses([] { detail::setSessionLockPause(nullptr); });
    EXPECT_ANY_THROW(initServices());
    EXPECT_TRUE(heartBeat());  // the steps before the session stay done
    EXPECT_FALSE(Session::get());
  }

  writeSession("repaired");
  initServices();
  EXPECT_TRUE(sessionIs(L"repaired"));
  EXPECT_TRUE(socialPresetsApi());
  shutdownServices();  // one shutdown matches the one set-up that counted
  EXPECT_FALSE(servicesAreUp());
}

}  // namespace
}  // namespace corvalynth
