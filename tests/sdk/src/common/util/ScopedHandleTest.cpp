/*
 * Checks ScopedHandle with an int handle, freeHandle as its release function and -1 as its empty
 * value. freeHandle records each freed handle in freed. SetUp clears freed, so each test sees only
 * its own frees.
 */
#include "sdk/src/common/util/ScopedHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvalynth {
namespace {

std::vector<int> freed;
void freeHandle(int handle) { freed.push_back(handle); }
using TestHandle = ScopedHandle<int, freeHandle, -1>;

class ScopedHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { freed.clear(); }
};

TEST_F(ScopedHandleTest, FreesItsHandleOnceWhenItGoesAndNothingWhenEmpty) {
  {
    TestHandle held(3);
    TestHandle empty;
    EXPECT_TRUE(held);
    EXPECT_FALSE(empty);
  }
  EXPECT_EQ(freed, std::vector<int>{3});
}

TEST_F(ScopedHandleTest, AMoveTakesTheHandleAlongAndAnAssignmentFreesWhatWasHeld) {
  TestHandle first(1);
  TestHandle second(2);
  TestHandle moved(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(moved.get(), 1);
  second = std::move(moved);
  // Assigning into second frees its old handle 2 and takes over 1. moved is left empty, so nothing
  // more is freed.
  EXPECT_EQ(freed, std::vector<int>{2});
  EXPECT_EQ(second.get(), 1);
}

TEST_F(ScopedHandleTest, ReleaseGivesTheHandleUpAndResetFreesTheOldOne) {
  TestHandle handle(5);
  EXPECT_EQ(handle.release(), 5);
  EXPECT_FALSE(handle);
  handle.reset(6);
  handle.reset(7);
  // reset(7) freed the 6 it replaced. The released 5 is never freed, because it now belongs to the
  // caller.
  EXPECT_EQ(freed, std::vector<int>{6});
  handle.reset();
  EXPECT_EQ(freed, (std::vector<int>{6, 7}));
}

}  // namespace
}  // namespace corvalynth
