/*
 * Checks style inheritance and the text style presets. Styles set on a component reach its
 * descendants in one pass during the UI's update, except where a descendant sets that style
 * itself. Inherited values report isSet false, and resetting a style lets the inherited value back
 * in. Style links make a colour or a style follow another style until a plain value replaces them.
 * StyleCollection's inheritFrom merges a parent's entries and reports each type it changed.
 * Presets and look functions are used through copies, and changing a copy leaves the preset
 * unchanged.
 */
#include <gtest/gtest.h>

#include "tests/ui/core/ComponentFixtures.h"
#include "ui/core/TextStylePresets.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::makeUI;

// Members initialise in declaration order, so each addTo goes to the component created just above
// it: root, screen, panel, row, label.
struct ScreenTree {
  boost::shared_ptr<UI> ui = makeUI();
  boost::shared_ptr<UIComponent> screen = addTo(*ui->getRoot());
  boost::shared_ptr<UIComponent> panel = addTo(*screen);
  boost::shared_ptr<UIComponent> row = addTo(*panel);
  boost::shared_ptr<UIComponent> label = addTo(*row);
};

TEST(ComponentStyles, AScreenColourReachesDeepLabelsInOnePassUnlessSetThere) {
  ScreenTree tree;
  auto explicitLabel = addTo(*tree.row);
  explicitLabel->setStyle<styles::TextColor>(0xFF00FF00);
  // Updating before connecting keeps the first style pass out of the count below.
  tree.ui->update();
  int updates = 0;
  const auto owner = boost::make_shared<int>(0);
  tree.label->stylesUpdated.connect(owner, [&](UIComponent&) { ++updates; });

  tree.screen->setStyle<styles::TextColor>(0xFF123456);
  tree.ui->update();
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF123456u);
  EXPECT_FALSE(tree.label->getStyles().find<styles::TextColor>()->isSet());
  // One signal, although the change passes through panel and row, shows the screen's colour
  // reaches the label in a single pass.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(explicitLabel->getStyles().valueOf<styles::TextColor>(), 0xFF00FF00u);

  // With its own value gone, this label takes the screen's colour at the next update.
  explicitLabel->resetStyle<styles::TextColor>();
  tree.ui->update();
  EXPECT_EQ(explicitLabel->getStyles().valueOf<styles::TextColor>(), 0xFF123456u);
}

TEST(ComponentStyles, SettingTheSameValueTwiceMarksNothing) {
  ScreenTree tree;
  tree.screen->setStyle<styles::TextSize>(14);
  tree.ui->update();
  tree.screen->setStyle<styles::TextSize>(14);
  // An equal value leaves no pending change, so an update would have nothing to redo.
  EXPECT_FALSE(tree.screen->hasPendingChanges());

  // A merge marks the whole collection when anything in it changed, and
  // nothing when nothing did.
  StyleCollection both;
  both.set<styles::TextSize>(14);
  both.set<styles::TextWeight>(2);
  tree.screen->setStyles(both);
  tree.ui->update();
  tree.screen->setStyles(both);
  EXPECT_FALSE(tree.screen->hasPendingChanges());
}

TEST(ComponentStyles, ANewChildInheritsAtOnce) {
  ScreenTree tree;
  tree.screen->setStyle<styles::TextWeight>(2);
  tree.ui->update();
  auto late = boost::make_shared<UIComponent>();
  int updates = 0;
  const auto owner = boost::make_shared<int>(0);
  late->stylesUpdated.connect(owner, [&](UIComponent&) { ++updates; });
  // addChild fills in the inherited styles itself, before any update, and stylesUpdated fires
  // once.
  tree.screen->addChild(late);
  EXPECT_EQ(late->getStyles().valueOf<styles::TextWeight>(), 2);
  EXPECT_EQ(updates, 1);
}

TEST(ComponentStyles, ColourLinksFollowTheirStyleUntilSetExplicitly) {
  ScreenTree tree;
  tree.label->setBackgroundColor<styles::AlertColor>();
  // Even before an update, the link already holds the alert colour's current value.
  EXPECT_EQ(tree.label->backgroundColor, color(ColorId::alert));
  // The link starts from the label's current text colour, white, and then follows TextColor.
  tree.label->setBorderColor(StyleLink<styles::TextColor>{tree.label->getStyles().valueOf<styles::TextColor>()});
  EXPECT_EQ(tree.label->borderColor, 0xFFFFFFFFu);
  tree.ui->update();

  tree.screen->setStyle<styles::AlertColor>(0xFF010203);
  tree.ui->update();
  EXPECT_EQ(tree.label->backgroundColor, 0xFF010203u);

  // A plain colour ends the link, so the alert colour set on the screen next no longer reaches the
  // background.
  tree.label->setBackgroundColor(0xFF000000);
  tree.screen->setStyle<styles::AlertColor>(0xFF040506);
  tree.ui->update();
  EXPECT_EQ(tree.label->backgroundColor, 0xFF000000u);

  // A style following another style of the same component.
  tree.label->setStyle<styles::TextColor>(StyleLink<styles::ForegroundColor>{0xFF0000AA});
  // The link's given value shows at once; after the update the screen's foreground colour replaces
  // it.
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF0000AAu);
  tree.screen->setStyle<styles::ForegroundColor>(0xFF0000BB);
  tree.ui->update();
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF0000BBu);
}

TEST(ComponentStyles, ASecondLinkOfTheSameStyleReplacesTheFirst) {
  ScreenTree tree;
  tree.ui->update();
  tree.label->setStyle<styles::TextColor>(StyleLink<styles::ForegroundColor>{0xFF0000AA});
  // The second link for TextColor replaces the first, so from now on only the alert colour writes
  // it.
  tree.label->setStyle<styles::TextColor>(StyleLink<styles::AlertColor>{0xFF00AA00});
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF00AA00u);
  tree.ui->update();

  // The first source no longer writes the text colour; the second does.
  tree.screen->setStyle<styles::ForegroundColor>(0xFF0000BB);
  tree.ui->update();
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF00AA00u);
  tree.screen->setStyle<styles::AlertColor>(0xFF00BB00);
  tree.ui->update();
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF00BB00u);
  tree.screen->setStyle<styles::ForegroundColor>(0xFF0000CC);
  tree.ui->update();
  EXPECT_EQ(tree.label->getStyles().valueOf<styles::TextColor>(), 0xFF00BB00u);
}

// Values added in any order are all found again, and a child that holds some
// of its parent's styles already, in another order, gets the others added
// between them and reports each type that changed or was new once.
TEST(ComponentStyles, ValuesAddedInAnyOrderAreAllFoundAndInheritedOnce) {
  StyleCollection parent;
  parent.set<styles::TextSize>(14.0f);
  parent.set<styles::AlertColor>(0xFF0000AA);
  parent.set<styles::TextWeight>(2);
  parent.set<styles::TextTypeFace>(L"Sans");
  parent.set<styles::TextItalic>(true);
  StyleCollection child;
  child.set<styles::TextItalic>(false);
  child.set<styles::TextSize>(9.0f);
  // get adds an unset TextCase entry, so the child holds three entries before inheriting.
  child.get<styles::TextCase>();

  std::vector<const std::type_info*> changed;
  EXPECT_TRUE(child.inheritFrom(parent, [&](const std::type_info& type) { changed.push_back(&type); }));
  EXPECT_EQ(changed.size(), 3u);  // the alert colour, the weight and the type face; the set ones stay
  // The child's three entries plus three new ones from the parent give 6; the parent's italic and
  // size do not overwrite the child's set values.
  EXPECT_EQ(child.size(), 6u);
  EXPECT_EQ(child.valueOf<styles::TextSize>(), 9.0f);
  EXPECT_FALSE(child.valueOf<styles::TextItalic>());
  EXPECT_EQ(child.valueOf<styles::AlertColor>(), 0xFF0000AAu);
  EXPECT_EQ(child.valueOf<styles::TextWeight>(), 2);
  EXPECT_EQ(child.valueOf<styles::TextTypeFace>(), L"Sans");
  // Inherited values stay unset, unlike the child's own entries.
  EXPECT_FALSE(child.find<styles::TextWeight>()->isSet());

  // The copy keeps every entry along with its isSet flag.
  const StyleCollection copy = child;
  EXPECT_EQ(copy.size(), 6u);
  EXPECT_EQ(copy.valueOf<styles::TextTypeFace>(), L"Sans");
  EXPECT_TRUE(copy.find<styles::TextSize>()->isSet());
  EXPECT_FALSE(copy.contains<styles::TextColor>());
  // A second merge from the same parent changes nothing and returns false.
  EXPECT_FALSE(child.inheritFrom(parent, [](const std::type_info&) {}));
}

TEST(StylePresets, Mono12MergedIntoText22KeepsTheWeight) {
  auto component = boost::make_shared<UIComponent>();
  component->setStyles(styleText22);
  component->setStyle<styles::TextWeight>(2);
  // Mono12 holds five entries and no weight, so merging it replaces the text fields and keeps the
  // weight 2 set before.
  component->setStyles(styleMono12);
  const StyleCollection& s = component->getStyles();
  EXPECT_EQ(s.valueOf<styles::TextTypeFace>(), L"Lucida Console");
  EXPECT_EQ(s.valueOf<styles::TextSize>(), 12.0f);
  EXPECT_EQ(s.valueOf<styles::TextBaseLine>(), 11.0f);
  EXPECT_EQ(s.valueOf<styles::TextCapLine>(), 4.0f);
  EXPECT_EQ(s.valueOf<styles::TextLineHeight>(), 13.0f);
  EXPECT_EQ(s.valueOf<styles::TextWeight>(), 2);
  // The preset itself is unchanged.
  EXPECT_EQ(styleText22.valueOf<styles::TextSize>(), 22.0f);
  EXPECT_EQ(styleMono12.size(), 5u);
  EXPECT_FALSE(styleMono12.contains<styles::TextWeight>());
}

TEST(StylePresets, TableOfTextPresets) {
  const struct {
    const StyleCollection* preset;
    float size, baseLine, capLine, lineHeight;
  } rows[] = {
      {&styleText12, 12, 12, 4, 15}, {&styleText7, 7, 7, 2, 9},     {&styleText9, 9, 10, 3, 12},
      {&styleText11, 11, 11, 4, 13}, {&styleText15, 15, 16, 5, 20}, {&styleText19, 19, 19, 5, 23},
      {&styleText22, 22, 22, 6, 27},
  };
  // Each text preset holds exactly six entries: type face, weight, size, base line, cap line and
  // line height; the rows give the last four.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const StyleCollection& p = *row.preset;
    EXPECT_EQ(p.size(), 6u);
    EXPECT_EQ(p.valueOf<styles::TextTypeFace>(), L"Sans");
    EXPECT_EQ(p.valueOf<styles::TextWeight>(), 1);
    EXPECT_EQ(p.valueOf<styles::TextSize>(), row.size);
    EXPECT_EQ(p.valueOf<styles::TextBaseLine>(), row.baseLine);
    EXPECT_EQ(p.valueOf<styles::TextCapLine>(), row.capLine);
    EXPECT_EQ(p.valueOf<styles::TextLineHeight>(), row.lineHeight);
    EXPECT_TRUE(p.find<styles::TextSize>()->isSet());
  }
}

TEST(StylePresets, LooksStartFromTheirBaseAndAreIndependent) {
  // Each look function returns its own collection, so title can be changed below without touching
  // later calls.
  StyleCollection title = titleStyle();
  EXPECT_EQ(title.valueOf<styles::TextSize>(), 33.0f);
  EXPECT_EQ(title.valueOf<styles::TextLineHeight>(), 41.0f);
  EXPECT_EQ(title.valueOf<styles::TextWeight>(), 0);
  EXPECT_EQ(headingStyle().valueOf<styles::TextBaseLine>(), 18.0f);
  EXPECT_EQ(versionHeadingStyle().valueOf<styles::TextSize>(), 20.0f);
  EXPECT_EQ(largeEmphasisStyle().valueOf<styles::TextBaseLine>(), 16.0f);
  EXPECT_TRUE(underlinedEmphasisStyle().valueOf<styles::TextUnderline>());
  const StyleCollection emphasis = emphasisStyle();
  // The emphasis look has as many entries as styleText12, and weight 0.
  EXPECT_EQ(emphasis.size(), styleText12.size());
  EXPECT_EQ(emphasis.valueOf<styles::TextWeight>(), 0);

  const StyleCollection button = primaryButtonStyle();
  EXPECT_EQ(button.valueOf<styles::ButtonBackgroundColor>(), 0xFF4CBF4Au);
  EXPECT_EQ(button.valueOf<styles::ButtonHoveredBackgroundColor>(), 0xFF54D352u);
  EXPECT_EQ(button.valueOf<styles::ButtonClickedBackgroundColor>(), 0xFF4CBF4Au);
  EXPECT_EQ(button.valueOf<styles::TextColorHover>(), 0xFFFFFFFFu);

  // Changing the copy leaves both a new titleStyle() and styleText22 as they were.
  title.set<styles::TextSize>(1);
  EXPECT_EQ(titleStyle().valueOf<styles::TextSize>(), 33.0f);
  EXPECT_EQ(styleText22.valueOf<styles::TextSize>(), 22.0f);
}

}  // namespace
}  // namespace corvalynth::ui
