#include "zip/InflatePool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvalynth {
namespace {

// Holds a job's worker until opened.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Jobs queued while every worker is busy run, on the one worker let go,
// large members first (the largest first, whoever posted them), then the
// rest in the order posted: a large member posted last does not start last.
TEST(InflatePool, LargeMembersRunFirstTheLargestFirstAndTheRestInOrder) {
  InflatePool& pool = InflatePool::shared();
  const std::size_t workers = pool.workerCount();
  ASSERT_GE(workers, 1u);

  std::vector<Gate> gates(workers);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t busy = 0;
  JobGroup held;
  for (std::size_t i = 0; i < workers; ++i) {
    held.add();
    pool.post([&, i](std::size_t) {
      {
        const std::lock_guard lock(mutex);
        ++busy;
        changed.notify_all();
      }
      gates[i].pass();
      held.done();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return busy == workers; });
  }

  const std::uint64_t large = InflatePool::kLargeMember;
  const std::vector<std::pair<std::string, std::uint64_t>> posted{
      {"small a", 1024}, {"large 1", large},     {"small b", large - 1}, {"largest", 10 * large},
      {"large 2", large}, {"unsized c", 0},       {"large 3", 2 * large}};
  std::vector<std::string> ran;
  JobGroup group;
  for (const auto& [name, size] : posted) {
    group.add();
    pool.post(
        [&, name = name](std::size_t) {
          {
            const std::lock_guard lock(mutex);
            ran.push_back(name);
          }
          group.done();
        },
        size);
  }
  gates[0].open();  // one worker runs them all, one after the other
  group.wait();
  for (Gate& gate : gates) gate.open();
  held.wait();  // no worker is still inside its gate when the gates go

  EXPECT_EQ(ran, (std::vector<std::string>{"largest", "large 3", "large 1", "large 2", "small a", "small b",
                                           "unsized c"}));
}

}  // namespace
}  // namespace corvalynth
