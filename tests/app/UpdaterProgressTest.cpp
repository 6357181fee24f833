// The self-update's progress content on the headless window's fake clock;
// leaves the frame as "samples/updater-progress.png" in the build folder.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "app/UpdaterProgress.h"
#include "foundation/files/Resource.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"

namespace corvalynth {
namespace {

TEST(UpdaterProgress, TheBarCrossesTheTrackEveryTwoSeconds) {
  // The track of the 400-wide window is 380 wide: the bar covers 530 units
  // in 2000 ms, starting just outside the left edge.
  struct Case {
    std::int64_t elapsedMs;
    float left;
  };
  for (const Case& c : {Case{0, -150}, Case{500, 530 / 4.0f - 150}, Case{1999, 1999 * 0.0005f * 530 - 150},
                        Case{2000, -150}, Case{2500, 530 / 4.0f - 150}, Case{-500, 530 * 0.75f - 150}}) {
    EXPECT_FLOAT_EQ(UpdaterProgress::barPosition(c.elapsedMs, 380, 150), c.left) << c.elapsedMs;
  }
}

TEST(UpdaterProgress, ShowsItsTextAboveTheMovingBar) {
  test::ScopedRestore resources([] { detail::setResourceFolder(""); });
  detail::setResourceFolder(test::builtBundlePath() + "/Contents/Resources");
  platform::HeadlessDriver driver(400, 65);
  driver.root().setBackgroundColor(0xFFFFFFFF);
  driver.root().setStyles(ui::styleText15);
  driver.root().setStyle<ui::styles::TextColor>(0xFF444444);
  auto progress = boost::make_shared<UpdaterProgress>();
  progress->anchorAll(10);
  // The text may change before the window is there.
  progress->setText(L"Checking for updates...");
  driver.root().addChild(progress);

  driver.step(500);
  EXPECT_EQ(progress->getTrack()->getBounds(), gfx::Rect::MakeXYWH(0, 25, 380, 20));
  EXPECT_FLOAT_EQ(progress->getBar()->getPosition().x, 530 / 4.0f - 150);
  EXPECT_EQ(progress->getBar()->getSize().height, 20);
  // The bar's green inside the track, the grey track right of it.
  EXPECT_EQ(driver.pixel(10 + 50, 45), 0xFF4CBF4Au);
  EXPECT_EQ(driver.pixel(10 + 300, 45), 0xFFE0E0E0u);
  EXPECT_EQ(driver.findText(L"Checking for updates..."), progress->getLabel());
  if (const char* build = std::getenv("CORVALYNTH_BUILD_DIR")) {
    const boost::filesystem::path folder = boost::filesystem::path(build) / "samples";
    boost::filesystem::create_directories(folder);
    EXPECT_TRUE(driver.savePng((folder / "updater-progress.png").string()));
  }

  // Every frame moves it on; after two seconds it starts again.
  driver.step(1000);
  EXPECT_FLOAT_EQ(progress->getBar()->getPosition().x, 530 * 0.75f - 150);
  driver.step(500);
  EXPECT_FLOAT_EQ(progress->getBar()->getPosition().x, -150);
}

}  // namespace
}  // namespace corvalynth
