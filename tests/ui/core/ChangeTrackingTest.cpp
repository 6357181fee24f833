/*
 * Tests the UI's change tracking. Marks collect per component and an update steps each marked
 * component once per cycle; a pass that never settles stops at UI::kMaxUpdateCycles. Watchers on a
 * set of keys fire once, whatever the key order. A component in another UI is not stepped, a pass
 * ended by a handler's exception can recover, and animation-frame requests are merged and
 * withdrawn. CountingComponent's counters steps, last and afterUpdates are what the assertions
 * read.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/ui/core/ComponentFixtures.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::CountingComponent;
using test::makeUI;

TEST(ChangeTracking, ANewComponentGetsOneStepWithEveryKeyChanged) {
  auto ui = makeUI();
  auto component = addTo<CountingComponent>(*ui->getRoot());
  // Two marks before the first update still give one step, and that step's keys include
  // borderColor, which was never marked.
  component->markChanged(&component->backgroundColor);
  component->markChanged(&component->backgroundColor);
  ui->update();
  EXPECT_EQ(component->steps, 1);
  EXPECT_TRUE(component->last.contains(UIComponent::layoutKey));
  EXPECT_TRUE(component->last.contains(&component->borderColor));  // never marked: the "all" state
}

TEST(ChangeTracking, TheSameKeyMarkedTwiceGivesOneStep) {
  auto ui = makeUI();
  auto component = addTo<CountingComponent>(*ui->getRoot());
  ui->update();
  component->markChanged(&component->backgroundColor);
  component->markChanged(&component->backgroundColor);
  ui->update();
  // One step from the first update, which is the new component's, and one from the second.
  EXPECT_EQ(component->steps, 2);
  EXPECT_TRUE(component->last.contains(&component->backgroundColor));
  EXPECT_FALSE(component->last.contains(&component->borderColor));
  EXPECT_FALSE(component->hasPendingChanges());
}

TEST(ChangeTracking, ASelfMarkingComponentRuns149CyclesPerPass) {
  auto ui = makeUI();
  auto component = addTo<CountingComponent>(*ui->getRoot());
  ui->update();
  int updateRequests = 0;
  // The handlers are subscribed under this owner, which stays alive for the whole test.
  const auto owner = boost::make_shared<int>(0);
  ui->updateRequested.then(owner, [&] { ++updateRequests; });
  // With this flag the component marks itself again in every step, so no pass settles and each
  // update hits the cycle cap.
  component->remarkEveryStep = true;
  component->markChanged(&component->backgroundColor);
  const int before = component->steps;
  const int aftersBefore = component->afterUpdates;

  ui->update();
  EXPECT_EQ(component->steps - before, UI::kMaxUpdateCycles);
  EXPECT_EQ(component->afterUpdates - aftersBefore, 1);
  // Changes are still pending after the capped pass, and the next update carries on with them.
  EXPECT_TRUE(component->hasPendingChanges());
  EXPECT_GE(updateRequests, UI::kMaxUpdateCycles);  // the set empties at every cycle

  ui->update();
  // The second pass adds another kMaxUpdateCycles steps and one more after-update call.
  EXPECT_EQ(component->steps - before, 2 * UI::kMaxUpdateCycles);
  EXPECT_EQ(component->afterUpdates - aftersBefore, 2);
}

TEST(ChangeTracking, AWatcherOfTwoKeysFiresOnceAndIsFoundInAnyOrder) {
  auto ui = makeUI();
  auto component = addTo(*ui->getRoot());
  const void* a = &component->backgroundColor;
  const void* b = &component->borderColor;
  EventSlot<UIComponent&>& slot = component->watch({a, b});
  // The same key set in another order gives the same slot, while a single key gets a slot of its
  // own.
  EXPECT_EQ(&component->watch({b, a}), &slot);
  EXPECT_NE(&component->watch(a), &slot);
  ui->update();

  int fired = 0;
  int lateFired = 0;
  const auto owner = boost::make_shared<int>(0);
  slot.then(owner, [&] {
    ++fired;
    // A watcher made during the walk waits for the next matching change.
    component->watch(&component->shadowSize).then(owner, [&] { ++lateFired; });
  });
  component->markChanged(a);
  component->markChanged(b);
  // shadowSize changes in the same pass that creates its watcher, yet lateFired stays 0.
  component->markChanged(&component->shadowSize);
  ui->update();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(lateFired, 0);
  component->markChanged(&component->shadowSize);
  ui->update();
  EXPECT_EQ(lateFired, 1);
}

TEST(ChangeTracking, AComponentInAnotherUIIsNotSteppedHere) {
  auto first = makeUI();
  auto second = makeUI();
  auto component = addTo<CountingComponent>(*first->getRoot());
  // The component is moved to the second UI before any update, so the first UI's update has
  // nothing of it to step.
  component->removeFromParent();
  second->getRoot()->addChild(component);
  first->update();
  EXPECT_EQ(component->steps, 0);
  EXPECT_EQ(component->afterUpdates, 0);
  second->update();
  EXPECT_EQ(component->steps, 1);
}

// Components left in a pass that a handler's exception ended are queued
// again by their next change, whichever of them the pass had reached.
TEST(ChangeTracking, ChangesAfterAFailedPassAreStepped) {
  auto ui = makeUI();
  std::vector<boost::shared_ptr<CountingComponent>> components;
  for (int i = 0; i < 4; ++i) components.push_back(addTo<CountingComponent>(*ui->getRoot()));
  ui->update();
  const auto owner = boost::make_shared<int>(0);
  bool fail = true;
  // Only the second of the four components has a handler that throws, so the pass fails with some
  // components reached and some not.
  components[1]->watch(&components[1]->backgroundColor).then(owner, [&] {
    if (fail) throw std::runtime_error("handler failed");
  });
  for (const auto& component : components) component->markChanged(&component->backgroundColor);
  // The handler's exception comes out of update.
  EXPECT_THROW(ui->update(), std::runtime_error);
  fail = false;
  // A new key for every component must get each one stepped, whether or not the failed pass had
  // reached it.
  for (const auto& component : components) component->markChanged(&component->borderColor);
  ui->update();
  for (const auto& component : components) {
    EXPECT_FALSE(component->hasPendingChanges());
    EXPECT_TRUE(component->last.contains(&component->borderColor));
  }
}

// Counts its animationFrame calls.
class FrameCounter : public UIComponent {
 public:
  void animationFrame() override { ++frames; }
  int frames = 0;
};

TEST(ChangeTracking, TwoFrameRequestsGiveOneFrameAndADetachedRequestWaits) {
  auto ui = makeUI();
  auto component = boost::make_shared<FrameCounter>();
  component->requestAnimationFrame();  // detached: kept until attached
  int wanted = 0;
  const auto owner = boost::make_shared<int>(0);
  ui->animationFrameRequested.then(owner, [&] { ++wanted; });
  ui->getRoot()->addChild(component);
  // wanted stays 1 after the request before attaching and this one, so the two requests raise the
  // signal only once.
  component->requestAnimationFrame();
  EXPECT_EQ(wanted, 1);
  ui->animationFrame(0.016f);
  EXPECT_EQ(component->frames, 1);
  // Without a new request this frame reaches no component.
  ui->animationFrame(0.016f);
  EXPECT_EQ(component->frames, 1);
  // frameInterval holds the interval passed to the last frame.
  EXPECT_FLOAT_EQ(ui->frameInterval, 0.016f);

  component->requestAnimationFrame();
  component->removeFromParent();  // detaching withdraws it
  ui->animationFrame(0.016f);
  EXPECT_EQ(component->frames, 1);
}

}  // namespace
}  // namespace corvalynth::ui
