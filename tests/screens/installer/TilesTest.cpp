// The plug-in tile and the titled sections of the main list, on the
// headless window with a fixture repository.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/TaskExecutor.h"
#include "gfx/ColorFilter.h"
#include "gfx/Surface.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/PluginItem.h"
#include "screens/installer/PluginSection.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/OnlineDataLoader.h"
#include "server/Session.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth {
namespace {

using ui::PluginItem;
using ui::PluginSection;

// Two releases: "legacy" only in the older, "newverb" only in the newer,
// "echolane" and the free "freebie" in both.
const char* const kCatalogue = R"({"plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "tagLine": "Tape echo.",
     "formats": ["vst3"]},
    {"id": "legacy", "displayName": "Legacy Verb", "fileName": "LegacyVerb", "formats": ["vst3"]},
    {"id": "newverb", "displayName": "New Verb", "fileName": "NewVerb", "formats": ["vst3"]},
    {"id": "freebie", "displayName": "Freebie", "fileName": "Freebie", "formats": ["vst3"], "free": true},
    {"id": "tides", "displayName": "Tides", "fileName": "Tides", "formats": ["bank"]}],
  "releases": [
    {"version": "1.4.2", "plugins": ["core", "echolane", "legacy", "freebie", "tides"]},
    {"version": "1.5.0", "plugins": ["core", "echolane", "newverb", "freebie", "tides"]}]})";

// A sandbox served by the stand-in, and repositories reloaded from it at once.
struct TileFixture {
  // The configuration is written to the sandbox before any repository load reads it.
  TileFixture() { controllerFixture.writeConfiguration(); }

  // A new repository is built on each call, so installs made since the last call are picked up.
  boost::shared_ptr<PluginRepository> loadRepository() {
    auto configuration = boost::make_shared<Configuration>(Configuration::load(configurationFilePath()));
    auto repository = boost::make_shared<PluginRepository>(createOnlineDataLoader(), configuration, Session::get(),
                                                           boost::make_shared<ImmediateTaskExecutor>(),
                                                           boost::make_shared<ErrorHandler>());
    auto reload = repository->reload();
    // The reload must already be done when the call returns; if it failed, the error text is
    // printed.
    EXPECT_EQ(reload->state(), TaskState::done) << reload->error().toText();
    return repository;
  }

  // The fixture serves the two-release catalogue above.
  test::ControllerFixture controllerFixture{kCatalogue};
};

// An "Essentials" section across a headless window, white text on grey.
boost::shared_ptr<PluginSection> addEssentialsSection(platform::HeadlessDriver& driver) {
  driver.root().setStyles(ui::largeEmphasisStyle());
  // The root gets a grey background and white text so the saved renders show the tiles on their
  // usual backdrop.
  driver.root().setBackgroundColor(0xFF2B2B2B);
  driver.root().setStyle<ui::styles::TextColor>(0xFFFFFFFF);
  boost::shared_ptr<PluginSection> section(new PluginSection(L"Essentials", 20));
  // The section is anchored left and right so its width, and with it the column count, follows the
  // window.
  section->anchorLeftRight(0, 0);
  driver.root().addChild(section);
  return section;
}

// One tile alone in a headless window, 217 x 80.
struct TileStage {
  TileStage(boost::shared_ptr<PluginRepository> repository_, const std::wstring& id) : repository(repository_) {
    driver.root().setStyles(ui::largeEmphasisStyle());
    // The tile is fixed at 217 by 80. step(0) lays it out without moving the clock, so its
    // animations start from the current time.
    tile.reset(new PluginItem(repository->findPlugin(id), repository));
    tile->setFixedSize(217, 80);
    driver.root().addChild(tile);
    driver.step(0);
  }
  template <typename T>
  void write(T& member, T value) {
    // write assigns the member and marks it changed so the tile reacts as if a property had been
    // set. It then repaints and steps without moving the clock.
    member = value;
    tile->markChanged(&member);
    tile->repaint();
    driver.step(0);
  }
  // This is the brightness the tile computes for the current time, the point its animation has
  // reached.
  float brightness() { return tile->currentBrightness(currentTimeMs()); }

  boost::shared_ptr<PluginRepository> repository;
  platform::HeadlessDriver driver{400, 200};
  boost::shared_ptr<PluginItem> tile;
};

TEST(PluginItem, StatusAndUpdateMarkFollowThePluginAndTheCore) {
  TileFixture fixture;
  // Without a core nothing requires an update.
  {
    auto repository = fixture.loadRepository();
    for (const wchar_t* id : {L"echolane", L"legacy", L"newverb"}) {
      TileStage stage(repository, id);
      EXPECT_EQ(stage.tile->getStatusText(), L"Not installed.") << wideToUtf8(id);
      EXPECT_EQ(stage.tile->getUpdateMark()->getTargetOpacity(), 0) << wideToUtf8(id);
    }
  }

  // The core is installed at 1.5.0 and two plug-ins at 1.4.2.
  fixture.controllerFixture.install({L"core"}, L"1.5.0");
  fixture.controllerFixture.install({L"echolane", L"legacy"}, L"1.4.2");
  auto repository = fixture.loadRepository();
  struct Case {
    const wchar_t* id;
    const wchar_t* status;
    bool upArrow;
  };
  // The plug-in present in both releases is current and shows no arrow. The one that exists only
  // in 1.4.2 has no release at the core's version and shows the arrow. The plug-ins that are not
  // installed show no arrow while 1.5.0 still offers them.
  for (const Case& c : {Case{L"echolane", L"Installed version: 1.4.2", false},
                        Case{L"legacy", L"Installed version: 1.4.2", true},
                        Case{L"newverb", L"Not installed.", false},
                        Case{L"freebie", L"Not installed.", false}}) {
    TileStage stage(repository, c.id);
    EXPECT_EQ(stage.tile->getStatusText(), c.status) << wideToUtf8(c.id);
    EXPECT_EQ(stage.tile->getUpdateMark()->getTargetOpacity(), c.upArrow ? 1 : 0) << wideToUtf8(c.id);
  }
  // Not installed and no release at the core's version.
  fixture.controllerFixture.install({L"core"}, L"1.4.2");
  repository = fixture.loadRepository();
  TileStage stage(repository, L"newverb");
  EXPECT_EQ(stage.tile->getStatusText(), L"Not installed. (Requires update.)");
  EXPECT_EQ(stage.tile->getUpdateMark()->getTargetOpacity(), 1);
  EXPECT_FALSE(stage.tile->hasProductImage);
  EXPECT_FALSE(stage.tile->isBank);
  // A plug-in whose only format is a bank is marked as a bank.
  EXPECT_TRUE(TileStage(repository, L"tides").tile->isBank);
}

TEST(PluginItem, FreeRibbonShowsWhileNotInstalledAndNotDimmedBeyondDisabled) {
  TileFixture fixture;
  auto repository = fixture.loadRepository();
  // A plug-in that is not free has no ribbon at all.
  EXPECT_FALSE(TileStage(repository, L"echolane").tile->getFreeRibbon());

  TileStage stage(repository, L"freebie");
  ASSERT_TRUE(stage.tile->getFreeRibbon());
  // brightness[1] is the level used while the tile is not selected. The ribbon targets full
  // opacity for any level from 0 upwards and hides below 0, as at -0.35.
  for (float target : {0.0f, 0.35f, 1.0f, -0.35f}) {
    stage.write(stage.tile->brightness[1], target);
    EXPECT_EQ(stage.tile->getFreeRibbon()->getTargetOpacity(), target >= 0 ? 1 : 0) << target;
  }

  fixture.controllerFixture.install({L"freebie"}, L"1.5.0");
  auto installed = fixture.loadRepository();
  TileStage installedStage(installed, L"freebie");
  installedStage.write(installedStage.tile->brightness[1], 1.0f);
  // Once the free plug-in is installed its ribbon hides, even at full brightness.
  EXPECT_EQ(installedStage.tile->getFreeRibbon()->getTargetOpacity(), 0);
}

// Every pixel of the window's last frame.
std::vector<gfx::Color> framePixels(platform::HeadlessDriver& driver) {
  gfx::Surface& surface = *driver.window().surface();
  std::vector<gfx::Color> pixels;
  // The pixels are collected row by row, so two equal vectors mean two identical frames.
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) pixels.push_back(surface.getColor(x, y));
  }
  return pixels;
}

// What the frames painted piece by piece is what a full repaint paints: the
// turned ribbon, which reaches beyond the tile, leaves nothing behind when
// the tile dims, lights up or loses the ribbon.
TEST(PluginItem, DimmingRepaintsTheWholeRibbon) {
  TileFixture fixture;
  auto repository = fixture.loadRepository();
  platform::HeadlessDriver driver{400, 200};
  driver.root().setStyles(ui::largeEmphasisStyle());
  driver.root().setBackgroundColor(0xFF2B2B2B);
  boost::shared_ptr<PluginItem> tile(new PluginItem(repository->findPlugin(L"freebie"), repository));
  tile->setFixedSize(217, 80);
  tile->anchorTopLeft(60, 60);
  driver.root().addChild(tile);
  driver.step(0);
  // Each level runs for 20 frames of 16 ms, 320 ms in all. A full invalidate then repaints every
  // pixel, and the stepped frame must match that repaint exactly.
  for (float level : {1.0f, 0.35f, 1.0f, -0.35f, 1.0f}) {
    SCOPED_TRACE(level);
    tile->brightness[1] = level;
    tile->markChanged(&tile->brightness[1]);
    tile->repaint();
    for (int i = 0; i < 20; ++i) driver.step(16);
    const std::vector<gfx::Color> stepped = framePixels(driver);
    driver.ui().invalidate(driver.root().getBounds());
    driver.step(0);
    const std::vector<gfx::Color> whole = framePixels(driver);
    ASSERT_EQ(stepped.size(), whole.size());
    int differing = 0;
    // differing counts the pixels where the stepped frame and the full repaint disagree; a single
    // leftover ribbon pixel fails the test.
    for (std::size_t i = 0; i < whole.size(); ++i) differing += stepped[i] != whole[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
  }
  ASSERT_TRUE(driver.savePng(test::renderPath("plugin_tile_free.png")));
}

// The name's line and the tag line below it do not overlap; the name's
// descenders stay clear of the tag line's capitals.
TEST(PluginItem, TheTagLineSitsBelowTheName) {
  TileFixture fixture;
  auto repository = fixture.loadRepository();
  TileStage stage(repository, L"echolane");
  const auto name = stage.driver.findText(L"Echo Lane");
  const auto tagLine = stage.driver.findText(L"Tape echo.");
  ASSERT_TRUE(name && tagLine);
  // The bottom of the name's line is taken as its top plus the heading style's line height, not as
  // the label's bounds, so the descenders are included.
  const float nameLineBottom = name->getWindowBounds().top + ui::headingStyle().valueOf<ui::styles::TextLineHeight>();
  EXPECT_GE(tagLine->getWindowBounds().top, nameLineBottom);
  // The tag line must also end inside the tile.
  EXPECT_LE(tagLine->getWindowBounds().bottom, stage.tile->getWindowBounds().bottom);
}

// The disabled matrix blended towards the identity by the level.
ui::ColorMatrix blended(ui::ColorMatrix matrix, float level) {
  // Indices 0, 6, 12 and 18 lie on the diagonal of a matrix stored in rows of five. Each entry
  // moves from its disabled value towards the identity by level: 0 gives the disabled matrix, 1
  // the identity, and 0.5 the midpoint.
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    const float identity = (i == 0 || i == 6 || i == 12 || i == 18) ? 1.0f : 0.0f;
    matrix[i] += (identity - matrix[i]) * level;
  }
  return matrix;
}

void expectMatrixNear(const ui::UIComponent& content, const ui::ColorMatrix& expected) {
  // A tile at full brightness drops its layer paint, so this assert catches that case before the
  // matrix is read.
  ASSERT_TRUE(content.hasLayerPaint());
  const ui::ColorMatrix& actual = content.getLayerPaint().getColorFilter()->matrix();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << i;
}

TEST(PluginItem, BrightnessAnimatesOverATenthOfASecondAndReversesWithoutAJump) {
  TileFixture fixture;
  TileStage stage(fixture.loadRepository(), L"echolane");
  ui::UIComponent& content = *stage.tile->getContent();
  const ui::ColorMatrix disabled = stage.tile->getStyles().valueOf<ui::styles::DisabledColorMatrix>();

  // A new tile rests at 0: the full disabled matrix.
  stage.driver.step(200);
  EXPECT_EQ(stage.brightness(), 0);
  ASSERT_TRUE(content.hasLayerPaint());
  EXPECT_EQ(content.getLayerPaint().getColorFilter()->matrix(), disabled);

  stage.write(stage.tile->brightness[1], 1.0f);
  // Going from 0 towards 1, 50 ms gives 0.5, half of a 100 ms transition.
  stage.driver.step(50);
  EXPECT_NEAR(stage.brightness(), 0.5f, 1e-4);
  expectMatrixNear(content, blended(disabled, 0.5f));

  // Back to 0 mid-way: it starts from where it is.
  stage.write(stage.tile->brightness[1], 0.0f);
  EXPECT_NEAR(stage.brightness(), 0.5f, 1e-4);
  // Reversed from 0.5 towards 0, 50 ms later the value is 0.25. Each new target therefore gets a
  // full 100 ms from wherever the value stands.
  stage.driver.step(50);
  EXPECT_NEAR(stage.brightness(), 0.25f, 1e-4);
  stage.write(stage.tile->brightness[1], 1.0f);
  // From 0.25, another 100 ms reaches exactly 1.
  stage.driver.step(100);
  EXPECT_EQ(stage.brightness(), 1);
  // One more 16 ms frame after reaching 1 drops the layer paint.
  stage.driver.step(16);
  EXPECT_FALSE(content.hasLayerPaint());

  // Selection uses brightness[0] and shows the check mark.
  stage.write(stage.tile->brightness[0], 0.35f);
  stage.write(stage.tile->selected, true);
  EXPECT_EQ(stage.tile->getCheckMark()->getTargetOpacity(), 1);
  stage.driver.step(200);
  EXPECT_NEAR(stage.brightness(), 0.35f, 1e-4);
  expectMatrixNear(content, blended(disabled, 0.35f));
}

TEST(PluginItem, ClicksCountOnlyWhenSelectableAndReleasedOverTheTile) {
  TileFixture fixture;
  TileStage stage(fixture.loadRepository(), L"echolane");
  int clicks = 0;
  EventTokenProvider token;
  stage.tile->clicked.connect(token.getToken(), [&](PluginItem&) { ++clicks; });
  const auto hand = ui::MouseCursor::getSystemCursor(1);
  const auto arrow = ui::MouseCursor::getSystemCursor(0);

  // Not selectable: no click, no tint, the arrow.
  stage.driver.click(100, 40);
  stage.driver.step(0);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(stage.tile->backgroundColor, 0u);
  EXPECT_TRUE(stage.tile->getStyles().valueOf<ui::styles::MouseCursor>() == arrow);

  stage.write(stage.tile->selectable, true);
  EXPECT_TRUE(stage.tile->getStyles().valueOf<ui::styles::MouseCursor>() == hand);
  // A press inside released outside clicks nothing.
  stage.driver.move(100, 40);
  stage.driver.press();
  stage.driver.move(300, 150);
  stage.driver.release();
  EXPECT_EQ(clicks, 0);
  // A press and release over the name label counts for the tile.
  auto name = stage.driver.findText(L"Echo Lane");
  ASSERT_TRUE(name);
  stage.driver.moveTo(*name);
  stage.driver.step(0);
  // Hovering the name label counts as hovering the tile, which takes the hover tint.
  EXPECT_EQ(stage.tile->backgroundColor, 0x10FFFFFFu);
  stage.driver.press();
  stage.driver.release();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(stage.tile->selected);  // the owner decides
  stage.driver.move(300, 150);
  stage.driver.step(0);
  EXPECT_EQ(stage.tile->backgroundColor, 0u);
}

boost::shared_ptr<ui::UIComponent> cell(float width, float height) {
  // A plain fixed-size component stands in for a tile in the grid tests.
  auto component = boost::make_shared<ui::UIComponent>();
  component->setFixedSize(width, height);
  return component;
}

TEST(PluginSection, ColumnsFollowTheWidthAndItemWidth) {
  test::useBundleResources();
  platform::HeadlessDriver driver{1000, 400};
  boost::shared_ptr<PluginSection> section(new PluginSection(L"Essentials", 20));
  driver.root().addChild(section);
  section->grid->addChild(cell(217, 70));
  struct Case {
    float width;
    int columns;
  };
  // With items 217 wide, the column count is the width divided by 217, rounded down and at least
  // 1. So 700 gives 3 columns, 433 gives 1, 434 gives 2, and 0 and 216 give 1. The grid's width is
  // the number of columns times 217.
  for (const Case& c : {Case{700, 3}, Case{433, 1}, Case{434, 2}, Case{0, 1}, Case{216, 1}}) {
    section->setFixedWidth(c.width);
    driver.step(0);
    EXPECT_EQ(section->grid->columns, c.columns) << c.width;
    EXPECT_EQ(section->grid->getFixedSize().width, c.columns * 217.0f) << c.width;
  }
  // The item width alone recomputes them too.
  section->setFixedWidth(700);
  // Changing only the item width recomputes the grid: 700 / 350 gives 2 columns, 700 wide.
  section->setItemWidth(350);
  driver.step(0);
  EXPECT_EQ(section->grid->columns, 2);
  EXPECT_EQ(section->grid->getFixedSize().width, 700);
}

TEST(PluginSection, CollapsesWhileEmptyAndFillsColumnByColumn) {
  test::useBundleResources();
  platform::HeadlessDriver driver{1000, 400};
  boost::shared_ptr<PluginSection> section(new PluginSection(L"Premium Plugins", 20));
  driver.root().addChild(section);
  driver.step(0);
  // An empty section is not laid out, so it takes no room in the list.
  EXPECT_FALSE(section->isLaidOut());

  auto first = cell(217, 70);
  section->grid->addChild(first);
  // Adding a child shows the section at once, without a step, and removing the last child hides it
  // again.
  EXPECT_TRUE(section->isVisible());
  first->removeFromParent();
  EXPECT_FALSE(section->isLaidOut());

  section->setFixedWidth(434);
  std::vector<boost::shared_ptr<ui::UIComponent>> cells;
  // Five cells in two columns need three rows, and the grid fills column by column. Cells 0 to 2
  // go down the first column; cells 3 and 4 take the second column at the rows of cells 0 and 1,
  // which is what i % 3 checks.
  for (int i = 0; i < 5; ++i) {
    cells.push_back(cell(217, 70));
    section->grid->addChild(cells.back());
  }
  driver.step(0);
  ASSERT_EQ(section->grid->columns, 2);
  // Tiles 1 to 3 run down the first column, 4 and 5 down the second.
  const float left = cells[0]->getPosition().x;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cells[i]->getPosition().x > left, i >= 3) << i;
    EXPECT_FLOAT_EQ(cells[i]->getPosition().y, cells[i % 3]->getPosition().y) << i;
  }
  EXPECT_LT(cells[0]->getPosition().y, cells[1]->getPosition().y);
  EXPECT_LT(cells[1]->getPosition().y, cells[2]->getPosition().y);
  EXPECT_EQ(section->grid->getPosition().y, 45);  // below the title
}

TEST(PluginSection, RendersTilesInTheirLooks) {
  TileFixture fixture;
  auto repository = fixture.loadRepository();
  platform::HeadlessDriver driver{720, 260};
  const auto section = addEssentialsSection(driver);
  std::vector<boost::shared_ptr<PluginItem>> tiles;
  for (const wchar_t* id : {L"echolane", L"freebie", L"legacy", L"newverb"}) {
    tiles.emplace_back(new PluginItem(repository->findPlugin(id), repository));
    tiles.back()->setHorizontalSizing(ui::SizingFill);
    tiles.back()->selectable = true;
    // The pair gives the selected level 1 and the unselected level 0.35.
    tiles.back()->brightness = {1.0f, 0.35f};
    section->grid->addChild(tiles.back());
  }
  tiles[0]->selected = true;  // selected and bright
  tiles[1]->brightness[1] = 1.0f;  // free, plain, with its ribbon
  tiles[2]->brightness[1] = -0.35f;  // dimmed beyond the disabled look
  driver.step(0);
  // step(0) lays the tiles out and step(300) finishes their animations before the render is saved.
  driver.step(300);
  // 720 pixels of width hold 3 columns of 217.
  EXPECT_EQ(section->grid->columns, 3);
  ASSERT_TRUE(driver.savePng(test::renderPath("plugin_section.png")));
  EXPECT_EQ(tiles[1]->getFreeRibbon()->getOpacity(), 1);
  EXPECT_EQ(tiles[0]->getCheckMark()->getOpacity(), 1);
}

TEST(PluginSection, AVeryLongNameIsCutAndEveryTileStays) {
  // A name of 5000 characters is far wider than any tile.
  const std::string longName(5000, 'W');
  test::ControllerFixture controllerFixture{
      R"({"plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "long", "displayName": ")" + longName + R"(", "fileName": "Long", "formats": ["vst3"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["vst3"]},
    {"id": "legacy", "displayName": "Legacy Verb", "fileName": "LegacyVerb", "formats": ["vst3"]}],
  "releases": [{"version": "1.4.2", "plugins": ["core", "long", "echolane", "legacy"]}]})"};
  controllerFixture.writeConfiguration();
  auto configuration = boost::make_shared<Configuration>(Configuration::load(configurationFilePath()));
  // This catalogue is not the file's shared one, so the repository is built here the same way
  // loadRepository builds it.
  auto repository = boost::make_shared<PluginRepository>(createOnlineDataLoader(), configuration, Session::get(),
                                                         boost::make_shared<ImmediateTaskExecutor>(),
                                                         boost::make_shared<ErrorHandler>());
  ASSERT_EQ(repository->reload()->state(), TaskState::done);

  platform::HeadlessDriver driver{720, 260};
  const auto section = addEssentialsSection(driver);
  std::vector<boost::shared_ptr<PluginItem>> tiles;
  for (const wchar_t* id : {L"echolane", L"long", L"legacy"}) {
    tiles.emplace_back(new PluginItem(repository->findPlugin(id), repository));
    tiles.back()->setHorizontalSizing(ui::SizingFill);
    tiles.back()->brightness = {1.0f, 1.0f};
    section->grid->addChild(tiles.back());
  }
  driver.step(0);
  driver.step(300);
  ASSERT_TRUE(driver.savePng(test::renderPath("plugin_section_long_name.png")));
  ASSERT_EQ(section->grid->columns, 3);
  // Side by side, in order, each within the section.
  float right = 0;
  // right holds the right edge of the previous tile. Each tile must start at or after it and end
  // within the grid.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_TRUE(tiles[i]->isLaidOut()) << i;
    EXPECT_GE(tiles[i]->getPosition().x, right) << i;
    right = tiles[i]->getPosition().x + tiles[i]->getSize().width;
    EXPECT_LE(right, section->grid->getSize().width) << i;
  }
  const ui::Label& name = tiles[1]->getNameLabel();
  // The long name is cut, reports itself truncated, and stays within its tile's width while still
  // taking some width.
  EXPECT_TRUE(name.truncated);
  EXPECT_GT(name.getSize().width, 0);
  EXPECT_LE(name.getSize().width, tiles[1]->getSize().width);
}

}  // namespace
}  // namespace corvalynth
