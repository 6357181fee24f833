/*
 * Drives a TextButton on a headless window through mouse, keyboard, style and property changes,
 * then checks its background colour, its label and icon state and finally its painted pixels. The
 * fixture points the resource folder at the bundle and gives the button text, side padding and
 * three background styles. It adds the button to the root and steps once, so every test starts
 * from a laid-out button in its normal look. Most checks follow one pattern: write a style or
 * property (with markChanged where the field is written directly), call step() so the change is
 * processed, then read fields or pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/files/Resource.h"
#include "gfx/ColorFilter.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/TempRoot.h"
#include "ui/core/ColorTable.h"
#include "ui/core/Property.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/TextButton.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {
namespace {

// A button at (20, 20) on a headless window, with the bundle's icons.
class TextButtonTest : public ::testing::Test {
 protected:
  // The folder is set before anything can load an icon. The closing step() lays the button out at
  // (20, 20), so tests can aim the pointer at it right away.
  TextButtonTest() {
    detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
    button->setText(L"Install");
    button->anchorTopLeft(20, 20);
    button->setPadding(0, 10, 0, 10);
    button->setStyle<TextButton::BackgroundColor>(0xFF202020);
    button->setStyle<TextButton::HoveredBackgroundColor>(0xFF404040);
    button->setStyle<TextButton::ClickedBackgroundColor>(0xFF606060);
    driver.root().addChild(button);
    driver.step();
  }
  // Undoes the constructor: resources loaded during the test are released and the folder is
  // emptied. A test that points the folder at a temporary directory, like the malformed-icon test,
  // therefore leaves nothing for the next test.
  ~TextButtonTest() override {
    releaseResources();
    detail::setResourceFolder("");
  }
  // Reads the label's resolved TextColor style rather than pixels, so hover, toggle and
  // hover-colour logic can be checked exactly.
  std::uint32_t labelColor() const { return button->label->getStyles().valueOf<styles::TextColor>(); }
  // Raw pointers in row order, comparable with a vector built from label.get() and
  // iconHolder.get().
  std::vector<UIComponent*> rowChildren() const {
    std::vector<UIComponent*> out;
    for (const auto& child : button->row->getChildren()) out.push_back(child.get());
    return out;
  }
  // Writes a PNG only when CORVALYNTH_PNG_DIR is set; otherwise it does nothing.
  void save(const std::string& name) {
    if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) driver.savePng(std::string(folder) + "/" + name);
  }

  // Declared before button, so the button pointer is destroyed before the driver.
  platform::HeadlessDriver driver{240, 120};
  boost::shared_ptr<TextButton> button = boost::make_shared<TextButton>();
};

// With a hover text colour set, the normal, hovered and pressed backgrounds map to the fixture's
// 0xFF202020, 0xFF404040 and 0xFF606060. Releasing over the button returns to the hovered look,
// not the normal one.
TEST_F(TextButtonTest, HoverPressAndLeaveChangeTheLook) {
  button->setStyle<styles::TextColorHover>(0xFFFFCC00);
  driver.step();
  EXPECT_EQ(button->backgroundColor, 0xFF202020u);
  EXPECT_EQ(labelColor(), 0xFFFFFFFFu);

  driver.moveTo(*button);
  EXPECT_EQ(button->backgroundColor, 0xFF404040u);
  EXPECT_EQ(labelColor(), 0xFFFFCC00u);
  driver.press();
  EXPECT_EQ(button->backgroundColor, 0xFF606060u);
  driver.release();
  EXPECT_EQ(button->backgroundColor, 0xFF404040u);

  // (230, 110) lies inside the 240 by 120 window but away from the button, so the pointer leaves
  // it.
  driver.move(230, 110);
  EXPECT_EQ(button->backgroundColor, 0xFF202020u);
  EXPECT_EQ(labelColor(), 0xFFFFFFFFu);
  // The normal look follows later changes of its style.
  button->setStyle<TextButton::BackgroundColor>(0xFF000080);
  driver.step();
  EXPECT_EQ(button->backgroundColor, 0xFF000080u);
}

TEST_F(TextButtonTest, WithoutAHoverColourTheTextKeepsItsColour) {
  button->setStyle<styles::TextColor>(0xFF00FF00);
  // A hover colour of 0 counts as unset. The label keeps its green while hovered, but the
  // background still switches to the hovered colour.
  button->setStyle<styles::TextColorHover>(0);
  driver.step();
  driver.moveTo(*button);
  EXPECT_EQ(labelColor(), 0xFF00FF00u);
  EXPECT_EQ(button->backgroundColor, 0xFF404040u);
}

TEST_F(TextButtonTest, AClickFiresOnceAndADisabledButtonIgnoresTheMouse) {
  int clicks = 0;
  const auto owner = boost::make_shared<int>(0);
  button->clicked.then(owner, [&] { ++clicks; });
  // Clicks 5 pixels inside the button's top-left corner.
  driver.click(button->getPosition().x + 5, button->getPosition().y + 5);
  EXPECT_EQ(clicks, 1);

  // Disabling turns off mouse input and adds a layer paint whose colour filter uses
  // disabledColorMatrix(). The later click is not counted, and the background stays at the normal
  // colour.
  button->setEnabled(false);
  driver.step();
  EXPECT_FALSE(button->isMouseEnabled());
  ASSERT_TRUE(button->hasLayerPaint());
  ASSERT_TRUE(button->getLayerPaint().getColorFilter());
  EXPECT_EQ(button->getLayerPaint().getColorFilter()->matrix(), disabledColorMatrix());
  driver.click(button->getPosition().x + 5, button->getPosition().y + 5);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button->backgroundColor, 0xFF202020u);
  save("button-disabled.png");

  button->setEnabled(true);
  driver.step();
  EXPECT_TRUE(button->isMouseEnabled());
  // Re-enabling removes the layer paint entirely, so no filter is left over.
  EXPECT_FALSE(button->hasLayerPaint());
}

// Enter (key code 13) does nothing until the button is focusable. The event delivered on Enter is
// a Down of button 0 at the button's own position, (20, 20).
TEST_F(TextButtonTest, EnterClicksOnlyAFocusableButton) {
  std::vector<MouseEvent> events;
  const auto owner = boost::make_shared<int>(0);
  button->clicked.connect(owner, [&](UIComponent& source, MouseEvent& event) {
    EXPECT_EQ(&source, button.get());
    events.push_back(event);
  });
  button->focus();
  driver.key(13);
  EXPECT_TRUE(events.empty());

  button->focusableWhenEnabled = true;
  // enabled is marked changed so the next step recomputes focusability from focusableWhenEnabled.
  button->markChanged(&button->enabled);
  driver.step();
  ASSERT_TRUE(button->isFocusable());
  button->focus();
  driver.step();
  EXPECT_TRUE(button->focused);
  // A focused button shows the hovered look.
  EXPECT_EQ(button->backgroundColor, 0xFF404040u);
  driver.key(13);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].getType(), MouseEvent::Down);
  EXPECT_EQ(events[0].getButton(), 0);
  EXPECT_EQ(events[0].getPosition(), (gfx::Point{20, 20}));
}

TEST_F(TextButtonTest, EmptyTextAndEmptyIconCollapse) {
  // By default there is no icon, so the holder is collapsed. Clearing the text and setting an icon
  // swaps which part collapses.
  EXPECT_EQ(button->iconHolder->getVisibility(), Collapsed);
  EXPECT_EQ(button->label->getVisibility(), Visible);

  button->setText(L"");
  button->setIcon(L"icons/folder.vec");
  driver.step();
  EXPECT_EQ(button->label->getVisibility(), Collapsed);
  EXPECT_EQ(button->iconHolder->getVisibility(), Visible);
  EXPECT_FALSE(button->iconDrawing->shapes.empty());
}

TEST_F(TextButtonTest, AFixedIconWidthCentresTheIconAndTheGapFollowsTheIconScale) {
  button->setIcon(L"icons/folder.vec");
  button->setIconWidth(50);
  driver.step();
  // EXPECT_EQ compares floats exactly, so the expected value is built from the same factors: 1.75
  // times 13/27, about 0.843. With AutoScaleIcon off, the scale is plain 1.75.
  const float iconScale = 1.75f * (1.0f / 27.0f) * 13.0f;
  EXPECT_EQ(button->iconDrawing->scale, iconScale);
  EXPECT_EQ(button->iconHolder->getSize().width, 50);
  EXPECT_EQ(button->row->spacing, 6);
  const float iconWidth = button->iconDrawing->getSize().width;
  // The fixed 50-pixel holder centres the drawing, (50 - width) / 2, within half a pixel. The
  // label starts after the holder plus the row spacing of 6.
  EXPECT_NEAR(button->iconDrawing->getPosition().x, (50 - iconWidth) / 2, 0.5f);
  EXPECT_EQ(button->label->getPosition().x, button->iconHolder->getPosition().x + 50 + 6);

  button->setStyle<TextButton::AutoScaleIcon>(false);
  driver.step();
  EXPECT_EQ(button->iconDrawing->scale, 1.75f);
}

// Left and Above put the icon holder first; Right and Below put the label first. Left and Right
// make the row horizontal, Above and Below vertical. The unknown value 9 behaves like Below.
TEST_F(TextButtonTest, IconPlacements) {
  button->setIcon(L"icons/up_arrow.vec");
  const struct {
    std::int32_t placement;
    std::int32_t orientation;
    bool labelFirst;
  } cases[] = {{TextButton::IconLeft, Horizontal, false},
               {TextButton::IconRight, Horizontal, true},
               {TextButton::IconAbove, Vertical, false},
               {TextButton::IconBelow, Vertical, true},
               {9, Vertical, true}};
  for (const auto& c : cases) {
    // iconPlacement is written directly, so markChanged is needed for the step to rebuild the row.
    button->iconPlacement = c.placement;
    button->markChanged(&button->iconPlacement);
    driver.step();
    EXPECT_EQ(button->row->orientation, c.orientation) << c.placement;
    const std::vector<UIComponent*> expected =
        c.labelFirst ? std::vector<UIComponent*>{button->label.get(), button->iconHolder.get()}
                     : std::vector<UIComponent*>{button->iconHolder.get(), button->label.get()};
    EXPECT_EQ(rowChildren(), expected) << c.placement;
  }
  // Behind takes both parts out of the row: the holder becomes a direct child of the button, and
  // the label becomes the button's last child.
  button->iconPlacement = TextButton::IconBehind;
  button->markChanged(&button->iconPlacement);
  driver.step();
  EXPECT_TRUE(rowChildren().empty());
  EXPECT_EQ(button->iconHolder->getParent(), button);
  EXPECT_EQ(button->getChildren().back(), button->label);
}

TEST_F(TextButtonTest, TheIconFollowsTheTextUnlessItHasItsOwnColour) {
  button->setIcon(L"icons/cog.vec");
  button->setStyle<styles::TextColorHover>(0xFFFFCC00);
  driver.step();
  // The icon tint follows the label colour (white, then the hover yellow) until iconColor is
  // written. After that the tint stays 0xFF00A0FF, even when the label returns to white on leave.
  EXPECT_EQ(button->iconDrawing->overrideColor, 0xFFFFFFFFu);
  driver.moveTo(*button);
  EXPECT_EQ(button->iconDrawing->overrideColor, 0xFFFFCC00u);

  writeProperty(*button, button->iconColor, 0xFF00A0FFu);
  driver.step();
  EXPECT_EQ(button->iconDrawing->overrideColor, 0xFF00A0FFu);
  driver.move(230, 110);
  EXPECT_EQ(button->iconDrawing->overrideColor, 0xFF00A0FFu);
  EXPECT_EQ(labelColor(), 0xFFFFFFFFu);
}

TEST_F(TextButtonTest, AToggledInvertedButtonSwapsTextAndBackground) {
  button->setStyle<styles::TextColor>(0xFFE0E0E0);
  // Toggled with inversion, the background takes the text colour 0xFFE0E0E0. The label and icon
  // use ToggledTextColor.
  writeProperty(*button, button->toggled, true);
  driver.step();
  EXPECT_EQ(button->backgroundColor, 0xFFE0E0E0u);
  // Without the style the toggled text colour is 0: invisible.
  EXPECT_EQ(labelColor(), 0u);
  button->setStyle<TextButton::ToggledTextColor>(0xFF101010);
  driver.step();
  EXPECT_EQ(labelColor(), 0xFF101010u);
  EXPECT_EQ(button->iconDrawing->overrideColor, 0xFF101010u);
}

TEST_F(TextButtonTest, AMalformedIconShowsNothingAndTheUpdateGoesOn) {
  corvalynth::test::TempRoot root;
  // The viewBox uses commas; VectorDrawing::setData throws on this input. Loading it through
  // setIcon must not let that escape from step(): the drawing is empty, the holder stays visible
  // and the label is untouched.
  corvalynth::test::writeFile(root.path("Resources/icons/bad.vec"),
                              "<svg viewBox=\"0,0,24,24\"><rect width=\"2\" height=\"2\"/></svg>");
  detail::setResourceFolder(root.path("Resources"));
  button->setIcon(L"icons/bad.vec");
  EXPECT_NO_THROW(driver.step());
  EXPECT_TRUE(button->iconDrawing->shapes.empty());
  EXPECT_EQ(button->iconHolder->getVisibility(), Visible);
  EXPECT_EQ(button->label->getText(), L"Install");
}

// The brightest pixel inside a component, by the sum of its channels.
gfx::Color brightestIn(platform::HeadlessDriver& driver, const UIComponent& component) {
  // Samples pixel centres (+0.5) over the component's window bounds and ranks them by R+G+B,
  // ignoring alpha. Starting from 0 means an all-black area returns 0.
  const gfx::Rect bounds = component.getWindowBounds();
  gfx::Color brightest = 0;
  auto sum = [](gfx::Color c) { return (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF); };
  for (float y = bounds.y() + 0.5f; y < bounds.bottom; ++y) {
    for (float x = bounds.x() + 0.5f; x < bounds.right; ++x) {
      const gfx::Color c = driver.pixel(x, y);
      if (sum(c) > sum(brightest)) brightest = c;
    }
  }
  return brightest;
}

// Largest absolute difference over the four 8-bit channels, alpha included; for example,
// 0xFF3A3A3A against 0xFF3B393A gives 1.
int channelDistance(gfx::Color a, gfx::Color b) {
  int most = 0;
  for (int shift : {24, 16, 8, 0}) {
    most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
  }
  return most;
}

// Five looks side by side: an icon button, the same hovered, a disabled one,
// a pressed check box and a primary button. Each shows its background beside
// its content, its text in the label's colour and its icon tinted alike; the
// disabled one is drawn through the disabled colour matrix.
TEST_F(TextButtonTest, LooksPaintBackgroundTextAndIcon) {
  // A wider window of its own holds five buttons 110 pixels apart from x 10. Index 4 uses the
  // primary style and green backgrounds, and index 2 is disabled.
  platform::HeadlessDriver wide(560, 60);
  wide.root().setBackgroundColor(0xFF2A2A2A);
  std::vector<boost::shared_ptr<TextButton>> buttons;
  const wchar_t* icons[] = {L"icons/folder.vec", L"icons/cog.vec", L"", L"icons/checkbox_checked.vec", L""};
  for (int i = 0; i < 5; ++i) {
    auto b = boost::make_shared<TextButton>();
    b->setStyles(i == 4 ? primaryButtonStyle() : styleText15);
    b->setStyle<TextButton::BackgroundColor>(i == 4 ? 0xFF4CBF4A : 0xFF3A3A3A);
    b->setStyle<TextButton::HoveredBackgroundColor>(i == 4 ? 0xFF54D352 : 0xFF505050);
    b->setStyle<TextButton::ClickedBackgroundColor>(0xFF1C6FD0);
    b->setText(i == 2 ? L"Disabled" : L"Button");
    b->setIcon(icons[i]);
    b->setPadding(0, 12, 0, 12);
    b->setFixedHeight(36);
    b->anchorTopLeft(10 + i * 110, 12);
    if (i == 2) b->enabled = false;
    wide.root().addChild(b);
    buttons.push_back(b);
  }
  wide.step();
  wide.moveTo(*buttons[1]);
  // The second step paints button 1 in its hovered look before the pixels are read.
  wide.step();
  if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) wide.savePng(std::string(folder) + "/buttons.png");

  // The background, in the padding left of the content.
  auto background = [&](const TextButton& b) {
    // 4 pixels in from the top-left corner lies inside the 12-pixel left padding, where only the
    // background is drawn.
    const gfx::Rect bounds = b.getWindowBounds();
    return wide.pixel(bounds.x() + 4, bounds.y() + 4);
  };
  // The expected disabled background is the normal one run through the same matrix the button's
  // layer paint uses.
  const auto disabledFilter = gfx::ColorFilter::MakeMatrix(disabledColorMatrix());
  const gfx::Color dimmed = disabledFilter->filterColor(0xFF3A3A3A);
  const struct {
    int button;
    gfx::Color background;
  } looks[] = {{0, 0xFF3A3A3A}, {1, 0xFF505050}, {2, dimmed}, {3, 0xFF3A3A3A}, {4, 0xFF4CBF4A}};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.button);
    const TextButton& b = *buttons[static_cast<std::size_t>(look.button)];
    EXPECT_LE(channelDistance(background(b), look.background), 1) << std::hex << background(b);
    gfx::Color text = b.label->getStyles().valueOf<styles::TextColor>();
    // The disabled button's text goes through the matrix too.
    if (look.button == 2) text = disabledFilter->filterColor(text);
    // The brightest glyph or icon pixel may differ slightly from the style colour, hence a
    // tolerance of 8 against 1 for flat backgrounds.
    EXPECT_LE(channelDistance(brightestIn(wide, *b.label), text), 8) << std::hex << brightestIn(wide, *b.label);
    if (!b.icon.empty()) {
      EXPECT_LE(channelDistance(brightestIn(wide, *b.iconHolder), text), 8) << std::hex << brightestIn(wide, *b.iconHolder);
    }
  }
  // The hovered button's text takes the hover colour.
  EXPECT_NE(buttons[1]->label->getStyles().valueOf<styles::TextColor>(),
            buttons[0]->label->getStyles().valueOf<styles::TextColor>());

  // Pressing button 3 moves the pointer off button 1: button 3 shows the clicked colour, and
  // button 1 drops back to its normal background.
  wide.moveTo(*buttons[3]);
  wide.press();
  wide.step();
  if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) wide.savePng(std::string(folder) + "/buttons-pressed.png");
  EXPECT_LE(channelDistance(background(*buttons[3]), 0xFF1C6FD0), 1) << std::hex << background(*buttons[3]);
  EXPECT_LE(channelDistance(background(*buttons[1]), 0xFF3A3A3A), 1) << std::hex << background(*buttons[1]);
}

}  // namespace
}  // namespace corvalynth::ui
