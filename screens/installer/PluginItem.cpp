/*
 * Builds and animates one plug-in tile. The constructor lays out an icon column and a text column,
 * then routes hover, clicks and the plug-in's change and task signals into refresh or onClick.
 * refresh recomputes the cursor, the hover tint, the brightness fade, the marks, the ribbon and
 * the status text, then asks for a frame. animationFrame applies the faded level to the content
 * and keeps asking for frames only while the fade runs. propertiesChanged links the owner's writes
 * to this path: a bounds change refits the name, and selection, selectability, level or style
 * changes refresh.
 */
#include "screens/installer/PluginItem.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "foundation/files/Resource.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/ScreenHelpers.h"
#include "screens/installer/SelectionDimming.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "ui/core/Graphics.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/StaticBitmap.h"
#include "ui/widgets/ToolTip.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {

namespace {

// Length in seconds of the mark fades and of each brightness fade.
constexpr float kAnimationSeconds = 0.1f;
// Background colour while a selectable tile is hovered; in every other state the background is set
// to 0.
constexpr std::uint32_t kHoverTint = 0x10FFFFFF;

}  // namespace

PluginItem::PluginItem(boost::shared_ptr<Plugin> plugin_, boost::shared_ptr<PluginRepository> repository_)
    : plugin(std::move(plugin_)), repository(std::move(repository_)) {
  isBank = plugin->hasFormat(L"bank");
  setChildrenMouseEnabled(false);

  content = boost::make_shared<HListContainer>();
  // Its look only changes with the item: scrolling the list draws the kept
  // image instead of the dimmed layer of every item anew.
  content->setLayerCached(true);
  buildContent();
  addChild(content);

  clickHandler.attach(boost::shared_from_raw(this));
  auto self = boost::shared_from_raw(this);
  clickHandler.hoverChanged.then(self, [this] { refresh(); });
  clickHandler.clicked.then(self, [this] { onClick(); });
  plugin->tasksChanged.then(self, [this] { refresh(); });
  plugin->changed.then(self, [this] { refresh(); });

  // A tile created while its plug-in already has running tasks asks for a frame at once, without
  // waiting for a change signal.
  if (plugin->hasRunningTasks()) requestAnimationFrame();
  // The level starts at 0 with no fade. With the default levels an unselected tile targets
  // brightness[1], which is 0, so its first refresh starts no animation.
  brightnessStart = 0;
  brightnessTarget = 0;
  brightnessDuration = 0;
  brightnessStartTime = currentTimeMs();

  toolTip = boost::make_shared<ToolTip>();
  addChild(toolTip);
}

PluginItem::~PluginItem() = default;

void PluginItem::buildContent() {
  content->anchorLeftRight(0, 0);
  hasProductImage = Resource::exists(plugin->id() + L"_menu.png");

  auto icons = boost::make_shared<UIComponent>();
  icons->setFixedWidth(40);
  icons->setVerticalSizing(SizingFill);
  // Both marks start fully faded out; refresh fades them in for the selection and for a needed
  // update.
  checkMark = makeMark(L"icons/done.vec");
  icons->addChild(checkMark);
  updateMark = makeMark(L"icons/up_arrow.vec");
  icons->addChild(updateMark);
  content->addChild(icons);

  auto text = boost::make_shared<UIComponent>();
  text->anchorAll(5, 0, 5, 0);
  text->setVerticalSizing(SizingCentre);
  auto nameRow = boost::make_shared<HListContainer>();
  nameLabel = literalLabel(plugin->displayName());
  nameLabel->setStyles(headingStyle());
  // The tag line sits at the bottom of the text column: the name leaves a
  // whole tag line of room below it, so that the two never touch.
  nameLabel->setPaddingBottom(emphasisStyle().valueOf<styles::TextLineHeight>());
  // A name wider than the tile is cut with an ellipsis. Its width follows
  // the tile's (fitName), never the other way round.
  nameLabel->setOverflowMode(Label::Ellipsis);
  // The cap stays 0 until the first bounds change reaches fitName, which sets the real cap.
  nameLabel->setMaxWidth(0);
  nameRow->addChild(nameLabel);
  // The ribbon is built only for free plug-ins. For other plug-ins freeRibbon stays empty, and
  // refresh and fitName test for that.
  if (plugin->free()) buildRibbon();
  text->addChild(nameRow);

  tagLineLabel = literalLabel(plugin->tagLine());
  tagLineLabel->anchorBottom(0);
  tagLineLabel->setStyles(emphasisStyle());
  tagLineLabel->setStyle<styles::TextColor>(0xFFB0B0B0);
  text->addChild(tagLineLabel);
  content->addChild(text);
}

boost::shared_ptr<FadeContainer> PluginItem::makeMark(const std::wstring& icon) {
  auto mark = boost::make_shared<FadeContainer>();
  mark->setHorizontalSizing(SizingCentre);
  mark->setVerticalSizing(SizingCentre);
  mark->duration = kAnimationSeconds;
  mark->fadeTo(0, true);
  mark->addChild(boost::make_shared<VectorDrawing>(Resource::load(icon).data()));
  return mark;
}

void PluginItem::buildRibbon() {
  auto image = boost::make_shared<StaticBitmap>();
  // The ribbon image is turned by -20 around its point (16, 16) and then scaled by 0.8, so it sits
  // tilted beside the name.
  gfx::Matrix turn = gfx::Matrix::Translate(16, 16);
  turn.preRotate(-20).preTranslate(-16, -16);
  turn.postScale(0.8f, 0.8f);
  image->setTransform(turn);
  image->anchorLeft(2);
  image->anchorTop(-5);
  image->image = getImageFromResource(L"red.png");
  image->scaleMode = StaticBitmap::Fit;
  image->setFixedHeight(32);

  auto label = boost::make_shared<Label>();
  label->anchorTop(2);
  label->setStyles(styleText9);
  label->setStyle<styles::TextColor>(0xFF000000);
  label->setStyle<styles::TextWeight>(2);
  label->setHorizontalSizing(SizingCentre);
  label->setVerticalSizing(SizingCentre);
  label->setText(L"FREE");
  image->addChild(label);

  freeRibbon = boost::make_shared<FadeContainer>();
  freeRibbon->fadeTo(0, true);
  freeRibbon->addChild(image);
  // The ribbon goes into the name row after the name, so it moves with the name's cut width.
  nameLabel->getParent()->addChild(freeRibbon);
}

float PluginItem::currentBrightness(std::int64_t now) const {
  return animatedLevel(brightnessStart, brightnessTarget, brightnessDuration, brightnessStartTime, now);
}

void PluginItem::refresh() {
  setStyle<styles::MouseCursor>(
      MouseCursor::getSystemCursor(selectable ? SystemMouseCursor::PointingHand : SystemMouseCursor::Arrow));

  const std::uint32_t tint = selectable && clickHandler.isHovered() ? kHoverTint : 0x00000000;
  if (tint != backgroundColor) setBackgroundColor(tint);

  // A new target restarts the fade from the level reached so far, so a deselect in mid-fade turns
  // back from there instead of jumping to the old start.
  const std::int64_t now = currentTimeMs();
  const float target = selected ? brightness[0] : brightness[1];
  if (target != brightnessTarget) {
    brightnessStart = currentBrightness(now);
    brightnessTarget = target;
    brightnessDuration = kAnimationSeconds;
    brightnessStartTime = now;
  }

  checkMark->fadeTo(selected ? 1 : 0, false);
  // The ribbon shows only for plug-ins that are not installed, and hides whenever the owner gives
  // a negative target level.
  if (freeRibbon) freeRibbon->fadeTo(!plugin->isInstalled() && target >= 0 ? 1 : 0, false);

  // An installed plug-in shows its version, and requiresUpdate only changes the wording for one
  // that is not installed. The update mark follows requiresUpdate in both cases.
  const bool requiresUpdate = plugin->requiresUpdate(*repository);
  if (plugin->isInstalled()) {
    statusText = L"Installed version: " + formatVersion(plugin->installedVersion());
  } else {
    statusText = requiresUpdate ? L"Not installed. (Requires update.)" : L"Not installed.";
  }
  updateMark->fadeTo(requiresUpdate ? 1 : 0, false);

  toolTip->setText(statusText);
  requestAnimationFrame();
}

void PluginItem::animationFrame() {
  UIComponent::animationFrame();
  const std::int64_t now = currentTimeMs();
  applySelectionDimming(*content, currentBrightness(now));
  // Frames are requested again only while the fade is within its duration; the last frame still
  // applies the final level.
  if (levelAnimationRunning(brightnessDuration, brightnessStartTime, now)) requestAnimationFrame();
  repaint();
}

void PluginItem::fitName() {
  // The icons' column, the text's insets and room for the free ribbon.
  const float reserved = 40 + 10 + (freeRibbon ? 40 : 0);
  // In a grid the column's share decides, not the tile's own width, which
  // grows with what it holds.
  float column = getSize().width;
  // Example: a 434-wide grid with 2 columns gives a 217 column. The name may then take 127 with
  // the ribbon (90 reserved) or 167 without it. A grid with no columns leaves the tile's own
  // width.
  if (const auto grid = boost::dynamic_pointer_cast<const GridContainer>(getParent()); grid && grid->columns > 0) {
    column = std::min(column, grid->getSize().width / static_cast<float>(grid->columns));
  }
  const float width = std::max(0.0f, column - reserved);
  if (nameLabel->getMaxSize().width != width) nameLabel->setMaxWidth(width);
}

void PluginItem::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  if (changed.contains(boundsKey)) fitName();
  if (changed.contains(&selected) || changed.contains(&selectable) || changed.contains(&brightness[0]) ||
      changed.contains(&brightness[1]) || stylesChanged(changed)) {
    refresh();
  }
}

void PluginItem::onClick() {
  // Clicks on a tile that cannot be selected are dropped.
  if (selectable) clicked.emit(*this);
}

}  // namespace corvalynth::ui
