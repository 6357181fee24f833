/*
 * Checks how UIComponent trees behave: inserting and removing children, the order of the signals
 * these fire, how joining or leaving a UI spreads to descendants, how window coordinates pass
 * through parents' transforms, the threshold under which a geometry change is ignored, which
 * position listeners a move reaches, and visibility that depends on ancestors. Each test builds a
 * small tree, either loose or under a UI from makeUI, connects recording lambdas with a throwaway
 * shared int as owner, acts on the tree, and compares what was recorded with an expected list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/core/ComponentFixtures.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::makeUI;

// The parent starts empty, so index 99 clamps to 0 for a and then to 1 for b, and -3 puts c at 0;
// childAdded reports these clamped indexes, giving {0, 1, 0} and the final order c, a, b.
TEST(UIComponentTree, InsertChildClampsTheIndexAndReportsTheRealPosition) {
  auto parent = boost::make_shared<UIComponent>();
  std::vector<int> reported;
  // The owner is the key for the connections; a later test passes the same kind of owner to
  // disconnect to drop a listener.
  const auto owner = boost::make_shared<int>(0);
  parent->childAdded.connect(owner, [&](UIComponent&, int index, boost::shared_ptr<UIComponent>) {
    reported.push_back(index);
  });
  auto a = boost::make_shared<UIComponent>();
  auto b = boost::make_shared<UIComponent>();
  auto c = boost::make_shared<UIComponent>();
  parent->insertChild(99, a);
  parent->insertChild(99, b);
  parent->insertChild(-3, c);  // a negative index counts as the front
  EXPECT_EQ(reported, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(parent->getChildren(), (std::vector<boost::shared_ptr<UIComponent>>{c, a, b}));
  EXPECT_EQ(c->getParent(), parent);
}

// CountingComponent counts the update steps it receives: one after the first update, and a second
// one only if the re-added child registered with the UI again.
TEST(UIComponentTree, RemoveAndReAddInOneTurnReportsEachStepAndRegistersAgain) {
  auto ui = makeUI();
  auto child = addTo<test::CountingComponent>(*ui->getRoot());
  auto grandChild = addTo(*child);
  ui->update();
  ASSERT_EQ(child->steps, 1);

  std::vector<std::string> events;
  const auto owner = boost::make_shared<int>(0);
  // The cast gives both pointers one type, because a braced list of a CountingComponent pointer
  // and a UIComponent pointer cannot deduce a single element type.
  for (auto* component : {static_cast<UIComponent*>(child.get()), grandChild.get()}) {
    const std::string name = component == child.get() ? "child " : "grandchild ";
    component->removingFromUI.connect(owner, [&events, name](UIComponent&, boost::shared_ptr<UI> from) {
      // The suffix appears only if removingFromUI passes a null UI; the expected list has no
      // suffix, so the UI is still known while removal is announced.
      events.push_back(name + "removing" + (from ? "" : " without UI"));
    });
    component->removedFromUI.connect(owner, [&events, name](UIComponent&, boost::shared_ptr<UI>) {
      events.push_back(name + "removed");
    });
    component->addedToUI.connect(owner, [&events, name](UIComponent&, boost::shared_ptr<UI>) {
      events.push_back(name + "added");
    });
  }
  // The expected order is every "removing" of the subtree, parent first, then every "removed",
  // then every "added", all fired synchronously before the next update.
  child->removeFromParent();
  EXPECT_FALSE(child->getUI());
  EXPECT_FALSE(grandChild->getUI());
  ui->getRoot()->addChild(child);
  EXPECT_EQ(events, (std::vector<std::string>{"child removing", "grandchild removing", "child removed",
                                              "grandchild removed", "child added", "grandchild added"}));
  ui->update();
  EXPECT_EQ(child->steps, 2);
  EXPECT_EQ(grandChild->getUI(), ui);
}

// removeAllChildren empties the list without firing childRemoved, yet each child still gets
// removedFromUI, so leftUI reaches 2.
TEST(UIComponentTree, RemoveAllChildrenDetachesWithoutChildRemoved) {
  auto ui = makeUI();
  auto parent = addTo(*ui->getRoot());
  auto a = addTo(*parent);
  auto b = addTo(*parent);
  int removedEvents = 0;
  int leftUI = 0;
  const auto owner = boost::make_shared<int>(0);
  parent->childRemoved.connect(owner, [&](UIComponent&, int, boost::shared_ptr<UIComponent>) { ++removedEvents; });
  for (const auto& child : {a, b}) {
    child->removedFromUI.connect(owner, [&](UIComponent&, boost::shared_ptr<UI>) { ++leftUI; });
  }
  parent->removeAllChildren();
  EXPECT_TRUE(parent->getChildren().empty());
  EXPECT_EQ(removedEvents, 0);
  EXPECT_EQ(leftUI, 2);
  EXPECT_FALSE(a->getParent());
  EXPECT_FALSE(b->getUI());
}

// Once the parent is out of the tree and its last reference is released, the child's parent link
// and UI are both empty, so the child does not keep its parent alive.
TEST(UIComponentTree, DestroyingAParentDetachesItsChildren) {
  auto ui = makeUI();
  auto parent = addTo(*ui->getRoot());
  auto child = addTo(*parent);
  ui->getRoot()->removeChild(parent);
  parent.reset();
  EXPECT_FALSE(child->getParent());
  EXPECT_FALSE(child->getUI());
}

// The root sits at (30, 40) with scale 3, but window bounds ignore both: panel at (10, 20) reports
// (10, 20, 50, 50), and inner's point (1, 1) maps to 10+5+1 = 16 and 20+6+1 = 27, with fromWindow
// inverting that.
TEST(UIComponentGeometry, WindowBoundsLeaveOutTheRootsPositionAndTransform) {
  auto ui = makeUI();
  const auto& root = ui->getRoot();
  root->anchorTopLeft(30, 40);
  root->setTransform(gfx::Matrix::Scale(3, 3));
  auto panel = addTo(*root);
  panel->anchorTopLeft(10, 20);
  panel->setFixedSize(50, 50);
  auto inner = addTo(*panel);
  inner->anchorTopLeft(5, 6);
  inner->setFixedSize(4, 4);
  ui->update();
  EXPECT_EQ(panel->getWindowBounds(), gfx::Rect::MakeXYWH(10, 20, 50, 50));
  EXPECT_EQ(inner->toWindow({1, 1}), (gfx::Point{16, 27}));
  EXPECT_EQ(inner->fromWindow({16, 27}), (gfx::Point{1, 1}));

  // With panel scaled by 2, inner's offset (5, 6) becomes (10, 12), giving origin (20, 32), and
  // its 4x4 size becomes 8x8; no update runs between the change and the read.
  panel->setTransform(gfx::Matrix::Scale(2, 2));
  EXPECT_EQ(inner->getWindowBounds(), gfx::Rect::MakeXYWH(20, 32, 8, 8));
  EXPECT_TRUE(inner->isDescendantOf(root.get(), false));
  // isDescendantOf is strict: a component is not its own descendant.
  EXPECT_FALSE(inner->isDescendantOf(inner.get(), false));
  EXPECT_TRUE(panel->isAncestorOf(inner, false));
}

// Offsets of 0.005 in position and size count as no change: no positionChanged, no pending change
// and no dirty region. A step of 0.02 is over the threshold and fires exactly once.
TEST(UIComponentGeometry, ChangesOfAHundredthOrLessDoNothing) {
  auto ui = makeUI();
  auto component = addTo(*ui->getRoot());
  component->anchorTopLeft(10, 10);
  component->setFixedSize(20, 20);
  ui->update();
  ASSERT_EQ(component->getPosition(), (gfx::Point{10, 10}));
  int moves = 0;
  const auto owner = boost::make_shared<int>(0);
  component->positionChanged.connect(owner, [&](UIComponent&) { ++moves; });
  component->setPosition({10.005f, 9.995f});
  component->setFixedSize(20.005f, 20);
  EXPECT_EQ(moves, 0);
  EXPECT_FALSE(component->hasPendingChanges());
  EXPECT_TRUE(ui->getDirtyRegion().isEmpty());
  component->setPosition({10.02f, 10});
  EXPECT_EQ(moves, 1);
}

// A move tells every listener below the moved component, in tree order,
// whether it connected before or after its branch joined the tree, and also
// after its branch moved to another parent.
TEST(UIComponentGeometry, AMoveTellsTheListenersBelowItHoweverTheyJoined) {
  // quiet's two-level subtree has no listener; early sits two levels under branch and connects
  // while branch is still detached.
  auto outer = boost::make_shared<UIComponent>();
  auto quiet = addTo(*outer);
  addTo(*addTo(*quiet));
  auto branch = boost::make_shared<UIComponent>();
  auto early = addTo(*addTo(*branch));
  std::vector<std::string> told;
  const auto owner = boost::make_shared<int>(0);
  early->positionChanged.connect(owner, [&](UIComponent&) { told.push_back("early"); });
  outer->addChild(branch);  // connected before its branch joined
  auto late = addTo(*addTo(*outer));
  // then takes a callback without arguments, unlike connect.
  late->positionChanged.then(owner, [&] { told.push_back("late"); });

  outer->setPosition({5, 5});
  EXPECT_EQ(told, (std::vector<std::string>{"early", "late"}));

  // After branch moves from outer to other, a move of other reaches early and a move of outer
  // reaches late, so the recorded order follows the order of the two setPosition calls.
  auto other = boost::make_shared<UIComponent>();
  outer->removeChild(branch);
  other->addChild(branch);
  told.clear();
  other->setPosition({7, 7});
  outer->setPosition({8, 8});
  EXPECT_EQ(told, (std::vector<std::string>{"early", "late"}));
}

// A disconnected listener is no longer told, and one connected again in the
// same branch afterwards is (the walk that found the branch silent forgot it).
TEST(UIComponentGeometry, AListenerConnectedAgainAfterADisconnectIsTold) {
  auto outer = boost::make_shared<UIComponent>();
  auto middle = addTo(*outer);
  auto deep = addTo(*addTo(*middle));
  int told = 0;
  const auto owner = boost::make_shared<int>(0);
  deep->positionChanged.then(owner, [&] { ++told; });
  outer->setPosition({1, 1});
  EXPECT_EQ(told, 1);

  // Disconnecting by owner removes the listener, so neither the move of outer nor the move of
  // middle reaches deep.
  deep->positionChanged.disconnect(owner);
  outer->setPosition({2, 2});
  middle->setPosition({3, 3});
  EXPECT_EQ(told, 1);

  // Reconnecting makes both moves reach deep again, so told goes from 1 to 3.
  deep->positionChanged.then(owner, [&] { ++told; });
  outer->setPosition({4, 4});
  middle->setPosition({5, 5});
  EXPECT_EQ(told, 3);
}

// setVisible(false, false) makes the parent Hidden; the child's own flag stays visible, but it is
// not showing. Calling it with true as the second argument also leaves the parent not laid out.
TEST(UIComponentVisibility, ShowingNeedsEveryAncestorVisible) {
  auto ui = makeUI();
  auto parent = addTo(*ui->getRoot());
  auto child = addTo(*parent);
  parent->setVisible(false, false);
  EXPECT_EQ(parent->getVisibility(), Hidden);
  EXPECT_TRUE(child->isVisible());
  EXPECT_FALSE(child->isShowing());
  parent->setVisible(false, true);
  EXPECT_FALSE(parent->isLaidOut());
}

}  // namespace
}  // namespace corvalynth::ui
