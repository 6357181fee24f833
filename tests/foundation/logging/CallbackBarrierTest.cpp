#include "foundation/logging/CallbackBarrier.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/logging/Logging.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

// A GLib source that throws once it has run `limit` times; the barrier turns
// the throw into "remove this source".
struct Throwing {
  int calls = 0;
  int limit = 0;
  bool unknown = false;

  static gboolean dispatch(gpointer data) {
    auto* self = static_cast<Throwing*>(data);
    return callbackBarrier(static_cast<gboolean>(G_SOURCE_REMOVE), [self]() -> gboolean {
      if (++self->calls < self->limit) return G_SOURCE_CONTINUE;
      if (self->unknown) throw 7;
      throw std::runtime_error("bad thing");
    });
  }
};

TEST(CallbackBarrier, ThrowsFromGLibCallbacksAreLoggedAndEndTheSource) {
  test::TempRoot root;
  Throwing known{0, 3, false};
  Throwing unknown{0, 1, true};
  g_idle_add(&Throwing::dispatch, &known);
  g_idle_add(&Throwing::dispatch, &unknown);
  for (int i = 0; i < 10; ++i) test::pumpMainLoopOnce();
  EXPECT_EQ(known.calls, 3);  // continued twice, then removed by the fallback
  EXPECT_EQ(unknown.calls, 1);
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":WARN] Exception caught: bad thing\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":WARN] Unknown exception caught!\n"), std::wstring::npos);

  int value = 0;
  callbackBarrier([&] { value = 1; });
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace corvalynth
