/*
 * Tests a folder browse box (an edit field plus a button) inside a headless driver, with scripted
 * desktop services standing in for the folder chooser. The fixture installs those services, places
 * the box, counts every pathChanged emission, and lays out once. The tests then check four things:
 * picking a folder through the button, sideways scrolling of long paths, Enter and Tab passing
 * through to parents, and the red colouring of an invalid path. Services are installed before the
 * box is used and removed in teardown.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>

#include "desktop/headless/HeadlessDesktopServices.h"
#include "foundation/files/Resource.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/ModifierKeys.h"
#include "ui/core/Property.h"
#include "ui/core/UI.h"
#include "ui/widgets/EditBox.h"
#include "ui/widgets/FolderBrowseBox.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/Scroller.h"

namespace corvalynth::ui {
namespace {

// A folder browse box 300 wide at (10, 10), with scripted desktop services.
class FolderBrowseBoxTest : public ::testing::Test {
 protected:
  // The resource folder is set before anything loads, and the box is added to the root before the
  // first step, so every test starts from a laid-out box.
  FolderBrowseBoxTest() {
    corvalynth::detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
    platform::installDesktopServices(services);
    box->setFixedWidth(300);
    box->anchorTopLeft(10, 10);
    driver.root().setBackgroundColor(0xFF202020);
    driver.root().addChild(box);
    box->pathChanged.then(owner, [this] { ++pathChanges; });
    driver.step();
  }
  // Uninstalls the scripted services so no later test sees them, and releases resources before the
  // resource folder is cleared.
  ~FolderBrowseBoxTest() override {
    platform::installDesktopServices(nullptr);
    releaseResources();
    corvalynth::detail::setResourceFolder("");
  }

  // The frame and the button are reached by child index, 0 and 1, which assumes the box's child
  // order.
  boost::shared_ptr<UIComponent> frame() const { return box->getChildren().at(0); }
  boost::shared_ptr<UIComponent> button() const { return box->getChildren().at(1); }
  boost::shared_ptr<Scroller> scroller() const { return box->getEditBox()->scroller.lock(); }
  // Stepping 100 ms after the release lets the chosen text and the scroll position settle before
  // the test checks them.
  void clickButton() {
    driver.moveTo(*button());
    driver.press();
    driver.release();
    driver.step(100);
  }

  std::shared_ptr<platform::HeadlessDesktopServices> services = std::make_shared<platform::HeadlessDesktopServices>();
  platform::HeadlessDriver driver{400, 60};
  boost::shared_ptr<FolderBrowseBox> box = boost::make_shared<FolderBrowseBox>();
  // Lifetime token for the pathChanged connection: the counter lambda stays connected while this
  // pointer lives.
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  int pathChanges = 0;
};

TEST_F(FolderBrowseBoxTest, AChosenFolderFillsTheFieldFromItsStart) {
  box->setPath("/home/user/a/long/start/folder/that/does/not/fit/into/the/field/at/all");
  driver.step();
  EXPECT_EQ(pathChanges, 1);
  box->getEditBox()->focus();
  driver.key(keys::End);
  driver.step(100);
  // Precondition: the content must be scrolled left first, so that the later check for x == 0
  // proves the choice reset the scroll.
  ASSERT_LT(scroller()->content->getPosition().x, 0);

  services->chosenFolder = "/tmp/x";
  clickButton();
  ASSERT_EQ(services->folderChooserTitles.size(), 1u);
  EXPECT_EQ(services->folderChooserTitles[0], L"Select folder");
  EXPECT_EQ(box->getEditBox()->getText(), L"/tmp/x");
  // 3 counts the earlier setPath emission plus two from this click.
  EXPECT_EQ(pathChanges, 3);  // the text change, then the choice
  EXPECT_EQ(scroller()->content->getPosition().x, 0);

  // The folder already shown: only the choice is reported.
  clickButton();
  // Choosing the same path again adds only one emission: 3 becomes 4.
  EXPECT_EQ(pathChanges, 4);

  // Cancelled: nothing.
  services->chosenFolder.clear();
  clickButton();
  EXPECT_EQ(box->getEditBox()->getText(), L"/tmp/x");
  EXPECT_EQ(pathChanges, 4);
}

TEST_F(FolderBrowseBoxTest, ALongPathScrollsSidewaysInsteadOfWrapping) {
  const std::string longPath = "/a/very/long/folder/path/that/never/fits/into/the/field/of/this/box/at/all";
  box->setPath(longPath);
  driver.step(100);
  const auto edit = box->getEditBox();
  EXPECT_EQ(edit->getLabel()->getLineCount(), 1);
  EXPECT_EQ(scroller()->content->getPosition().x, 0);

  edit->focus();
  driver.step();
  driver.key(keys::End);
  driver.step(100);
  // More than 100 units to the left shows the field scrolled sideways rather than wrapping, which
  // the single-line check above also confirms.
  EXPECT_LT(scroller()->content->getPosition().x, -100);
  driver.key(keys::Home);
  driver.step(100);
  EXPECT_EQ(scroller()->content->getPosition().x, 0);
}

TEST_F(FolderBrowseBoxTest, EnterAndTabAreLeftToTheParents) {
  box->setPath("/tmp");
  box->getEditBox()->focus();
  driver.step();
  // key() returns false when nothing handled the key, so the parents would still receive it.
  EXPECT_FALSE(driver.key(keys::Enter));
  EXPECT_FALSE(driver.key(keys::Tab));
  EXPECT_EQ(box->getEditBox()->getText(), L"/tmp");
}

TEST_F(FolderBrowseBoxTest, AnInvalidPathTurnsTheFieldRed) {
  EXPECT_EQ(frame()->backgroundColor, 0xFFFFFFFFu);
  EXPECT_EQ(frame()->borderColor, 0xFF000000u);
  writeProperty(*box, box->invalid, true);
  driver.step();
  EXPECT_EQ(frame()->backgroundColor, 0xFF9A6767u);
  EXPECT_EQ(frame()->borderColor, 0xFF890000u);
  const gfx::Rect field = frame()->getWindowBounds();
  // Reads a real pixel 2 right and 1 down from the field's corner, inside the border, so the red
  // must actually be drawn and not only set as a property.
  EXPECT_EQ(driver.pixel(field.left + 2, field.top + 1), gfx::Color(0xFF9A6767));
  writeProperty(*box, box->invalid, false);
  driver.step();
  EXPECT_EQ(frame()->backgroundColor, 0xFFFFFFFFu);
  EXPECT_EQ(frame()->borderColor, 0xFF000000u);
}

}  // namespace
}  // namespace corvalynth::ui
