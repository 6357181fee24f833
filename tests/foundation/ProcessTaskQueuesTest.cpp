#include "foundation/ProcessTaskQueues.h"

#include <gtest/gtest.h>

namespace corvalynth {
namespace {

TEST(ProcessTaskQueues, CanBeReplacedAndReleasedAgain) {
  createProcessTaskQueues();
  createProcessTaskQueues();  // stops and frees the first five
  releaseProcessTaskQueues();
  releaseProcessTaskQueues();
  createProcessTaskQueues();
  releaseProcessTaskQueues();
}

}  // namespace
}  // namespace corvalynth
