/*
 * Lets the user pick a release of the bundle to move to, with the release list on the left and
 * every release's notes on the right. Rows and note blocks are rebuilt from the repository
 * whenever the screen is added to a window, in the same order, one pair per release. Clicks, the
 * preview switch and settings changes all end in refresh. refresh derives the chosen release from
 * the rows' selected flags, falls back to a default, then updates rows, notes, warnings and the
 * Update button. The preview flag is stored in the settings file and read back before each
 * refresh.
 */
#include "screens/installer/UpdateScreen.h"

#include <boost/make_shared.hpp>

#include "foundation/settings/SettingsFile.h"
#include "gfx/Paint.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/UsageTestContainer.h"
#include "screens/installer/InstallerController.h"
#include "screens/installer/ReleaseInfoItem.h"
#include "screens/installer/ScreenHelpers.h"
#include "screens/installer/VersionItem.h"
#include "ui/core/ColorTable.h"
#include "ui/core/Insets.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth::ui {

namespace {

// Key of the preview switch in the "installer" settings file; it reads as false when absent.
const wchar_t* const kPreviewSetting = L"showPreviewVersions";
// Threshold for the version 2 warning, which shows when the chosen release is at or above it and
// the installed core is below it.
constexpr PackedVersion kVersion2 = 0x20000;

const wchar_t* const kMissingProductsText =
    L"These products are not available in the selected release, and will be uninstalled:\n";
const wchar_t* const kVersion2Text =
    L"Version 2 introduces many new features and improvements. While great care has been taken to ensure presets "
    L"and projects using previous versions work the same in v2, there may be cases where there are minor "
    L"differences in behavior and output.";

// The tag after a row's version.
std::wstring rowSuffix(const Release& release, PackedVersion latest, PackedVersion installed, bool showPreviews) {
  std::wstring suffix;
  // For example, the latest stable release that is also installed gets " - Latest - Installed"
  // with previews hidden, and " - Latest Stable - Installed" with previews shown.
  if (release.preview) {
    suffix = L" - Preview";
  } else if (release.version == latest) {
    suffix = showPreviews ? L" - Latest Stable" : L" - Latest";
  }
  if (release.version == installed) suffix += L" - Installed";
  return suffix;
}

}  // namespace

UpdateScreen::UpdateScreen(const boost::shared_ptr<InstallerController>& controller_,
                           boost::shared_ptr<PluginRepository> repository_,
                           boost::shared_ptr<UsageTester> usageTester_)
    : controller(controller_), repository(std::move(repository_)), usageTester(std::move(usageTester_)) {
  // The subscriptions below are tied to this screen through this owner.
  const boost::shared_ptr<UIComponent> owner = self();
  settings = boost::make_shared<SettingsFile>(L"installer");
  settings->changed.then(owner, this, &UpdateScreen::loadPreviewSetting);

  // buildUi makes buttonBar, the scrollers and the checkbox used by the next steps.
  buildUi();

  cancelButton = buttonBar->addButton(false);
  cancelButton->setText(L"Cancel");
  cancelButton->clicked.then(owner, this, &UpdateScreen::onCancelClicked);
  updateButton = buttonBar->addButton(true);
  updateButton->setText(L"Update");
  updateButton->clicked.then(owner, this, &UpdateScreen::onUpdateClicked);

  versionScrollbar = VScrollbar::attachTo(versionScroller);
  releaseInfoScrollbar = VScrollbar::attachTo(releaseInfoScroller);

  previewCheckbox->clicked.then(owner, this, &UpdateScreen::onPreviewToggled);
  // Rows come only from this rebuild. Until the screen is added, versionItems is empty and
  // noPreviewsLabel is null.
  addedToUI.then(owner, this, &UpdateScreen::rebuildReleaseList);

  // Gives the checkbox its icon and runs the first refresh.
  loadPreviewSetting();
}

UpdateScreen::~UpdateScreen() = default;

void UpdateScreen::buildUi() {
  setBackgroundColor(0xFF222222);
  setHorizontalSizing(SizingFill);
  setVerticalSizing(SizingFill);
  auto outer = boost::make_shared<VListContainer>();
  outer->anchorAll(0);
  buildContent(*outer);
  addChild(outer);
}

void UpdateScreen::buildContent(UIComponent& outer) {
  auto columns = boost::make_shared<HListContainer>();
  columns->anchorAll(0);

  // The release list.
  auto left = boost::make_shared<VListContainer>();
  left->setVerticalSizing(SizingFill);
  left->setFixedWidth(480);
  auto title = boost::make_shared<Label>();
  title->setText(L"Update to version");
  title->setStyles(titleStyle());
  title->setPadding(70, 65, 20, 65);
  left->addChild(title);
  versionScroller = boost::make_shared<Scroller>(Vertical);
  versionScroller->anchorAll(0, 0, 20, 0);
  versionScroller->content->setHorizontalSizing(SizingFill);
  auto versionHolder = boost::make_shared<VListContainer>();
  versionHolder->setHorizontalSizing(SizingFill);
  versionList = boost::make_shared<VListContainer>();
  versionList->setHorizontalSizing(SizingFill);
  versionList->setPadding(20, 65, 70, 65);
  versionHolder->addChild(versionList);
  versionScroller->content->addChild(versionHolder);
  left->addChild(versionScroller);
  previewCheckbox = boost::make_shared<TextButton>();
  previewCheckbox->setText(L"Show preview versions.");
  previewCheckbox->setStyles(styleText15);
  previewCheckbox->setStyle<TextButton::IconScale>(1.25f);
  previewCheckbox->setHorizontalSizing(SizingFill);
  previewCheckbox->setIconWidth(50);
  previewCheckbox->setIconOffset(gfx::Point{0, 2});
  previewCheckbox->anchorLeft(70);
  previewCheckbox->anchorBottom(10);
  left->addChild(previewCheckbox);
  columns->addChild(left);

  // The release notes.
  auto right = boost::make_shared<VListContainer>();
  right->anchorAll(0);
  releaseInfoScroller = boost::make_shared<Scroller>(Vertical);
  releaseInfoScroller->anchorAll(0);
  releaseInfoScroller->content->setHorizontalSizing(SizingFill);
  auto notesTitle = boost::make_shared<Label>();
  notesTitle->setText(L"Release Notes");
  notesTitle->setStyles(titleStyle());
  notesTitle->setPadding(70, 65, 20, 20);
  releaseInfoScroller->content->addChild(notesTitle);
  releaseInfoList = boost::make_shared<VListContainer>();
  releaseInfoList->setHorizontalSizing(SizingFill);
  // The title lies over the top of this padding.
  releaseInfoList->setPadding(150, 65, 70, 20);
  releaseInfoScroller->content->addChild(releaseInfoList);
  right->addChild(releaseInfoScroller);
  columns->addChild(right);
  outer.addChild(columns);

  // Warnings, usage tests and buttons stack under the columns in this order.
  versionWarning = boost::make_shared<WarningContainer>();
  versionWarning->setHorizontalSizing(SizingFill);
  versionWarning->setBackgroundColor<styles::MainBackgroundColor>();
  outer.addChild(versionWarning);
  missingProductsWarning = boost::make_shared<WarningContainer>();
  missingProductsWarning->setHorizontalSizing(SizingFill);
  outer.addChild(missingProductsWarning);
  usageTestContainer = boost::make_shared<UsageTestContainer>(usageTester);
  usageTestContainer->setHorizontalSizing(SizingFill);
  outer.addChild(usageTestContainer);
  buttonBar = boost::make_shared<ButtonBar>();
  buttonBar->setHorizontalSizing(SizingFill);
  outer.addChild(buttonBar);
}

void UpdateScreen::loadPreviewSetting() {
  showPreviews = settings->getBool(kPreviewSetting, false);
  const wchar_t* const icon = showPreviews ? L"icons/checkbox_checked.vec" : L"icons/checkbox_unchecked.vec";
  // The look changes with the value only (a style link is made once).
  if (previewCheckbox->icon != icon) {
    previewCheckbox->setIcon(icon);
    if (showPreviews) {
      previewCheckbox->resetStyle<styles::TextColor>();
    } else {
      // The unchecked text in the dimmer foreground colour.
      previewCheckbox->setStyle<styles::TextColor, styles::ForegroundColor>(
          StyleLink<styles::ForegroundColor>{getStyles().valueOf<styles::ForegroundColor>()});
    }
  }
  // Runs even when the icon did not change, so a changed setting always reaches the rows.
  refresh();
}

void UpdateScreen::onPreviewToggled() {
  // The new value is stored here, then read back by loadPreviewSetting below.
  showPreviews = !showPreviews;
  settings->setBool(kPreviewSetting, showPreviews);
  if (showPreviews) {
    // The newest stable release was the default choice without previews;
    // with them the default is the newest of all.
    for (const boost::shared_ptr<VersionItem>& item : versionItems) {
      if (item->release.preview) continue;
      item->setSelected(false);
      break;
    }
  }
  loadPreviewSetting();
}

void UpdateScreen::rebuildReleaseList() {
  // Both lists are emptied and refilled, so a repeated attach leaves no stale rows.
  releaseInfoList->removeAllChildren();
  releaseInfoItems.clear();
  versionList->removeAllChildren();
  versionItems.clear();

  // A new label is made on each rebuild. It stays collapsed until refresh finds previews shown and
  // none in the index, and it is drawn through the disabled colour matrix.
  noPreviewsLabel = boost::make_shared<Label>();
  noPreviewsLabel->setText(L"No previews available.");
  noPreviewsLabel->setStyles(versionHeadingStyle());
  noPreviewsLabel->anchorLeft(50);
  noPreviewsLabel->setPaddingBottom(10);
  noPreviewsLabel->setVisibility(Collapsed);
  gfx::Paint dimmed;
  dimmed.setColorFilter(gfx::ColorFilter::MakeMatrix(getStyles().valueOf<styles::DisabledColorMatrix>()));
  noPreviewsLabel->setLayerPaint(dimmed);
  versionList->addChild(noPreviewsLabel);

  const boost::shared_ptr<UIComponent> owner = self();
  // One row per release, in repository order. New rows start unselected, so the refresh below
  // picks the default.
  for (const Release& release : repository->releases()) {
    auto item = boost::make_shared<VersionItem>();
    item->setRelease(release);
    item->clicked.then(owner, this, &UpdateScreen::onVersionClicked);
    versionItems.push_back(item);
    versionList->addChild(item);
  }
  // Note blocks follow the rows' order, one per row.
  for (const boost::shared_ptr<VersionItem>& item : versionItems) {
    auto block = boost::make_shared<ReleaseInfoItem>();
    block->setRelease(item->release);
    releaseInfoItems.push_back(block);
    releaseInfoList->addChild(block);
  }
  refresh();
}

void UpdateScreen::onVersionClicked(VersionItem& clicked) {
  // Clearing every row first keeps at most one selected.
  for (const boost::shared_ptr<VersionItem>& item : versionItems) item->setSelected(false);
  clicked.setSelected(true);
  refresh();
}

void UpdateScreen::refresh() {
  Release chosen;
  bool anyPreview = false;
  for (const boost::shared_ptr<VersionItem>& item : versionItems) {
    // If several rows are selected, the last one wins; the code treats version 0 as no choice.
    if (item->selected) chosen = item->release;
    anyPreview = anyPreview || item->release.preview;
  }
  // noPreviewsLabel is null before the first rebuild.
  if (noPreviewsLabel) noPreviewsLabel->setVisible(showPreviews && !anyPreview, true);

  const PackedVersion installed = repository->installedCoreVersion();
  // An index of previews alone has no latest release.
  const PackedVersion latest = latestStableVersion(*repository);

  // With no choice, or a preview chosen while previews are hidden, the default is the first row
  // when previews are shown, else the first stable row. For example, rows 3.1 preview, 3.0 and 2.9
  // with previews hidden give 3.0.
  if ((chosen.version == 0 || (chosen.preview && !showPreviews)) && !versionItems.empty()) {
    if (showPreviews) {
      chosen = versionItems.front()->release;
    } else {
      for (const boost::shared_ptr<VersionItem>& item : versionItems) {
        if (item->release.preview) continue;
        chosen = item->release;
        break;
      }
    }
  }

  // Disabled only when the chosen release equals the installed core version.
  updateButton->setEnabled(chosen.version != installed);

  std::wstring missingText;
  const boost::shared_ptr<InstallerController> owner = controller.lock();
  // The missing-products warning needs a chosen release and a living controller; otherwise its
  // text is emptied.
  if (chosen.version != 0 && owner) {
    std::wstring names;
    for (const boost::shared_ptr<Plugin>& plugin : owner->pluginsMissingFromRelease(chosen.version)) {
      if (!names.empty()) names += L", ";
      names += plugin->displayName();
    }
    // Only the product names go through literalMarkup; the fixed prefix is used as it is.
    if (!names.empty()) missingText = kMissingProductsText + Label::literalMarkup(names);
  }
  missingProductsWarning->setText(missingText);
  versionWarning->setText(chosen.version >= kVersion2 && installed < kVersion2 ? kVersion2Text : L"");

  for (const boost::shared_ptr<VersionItem>& item : versionItems) {
    // Preview rows are hidden rather than removed, so turning previews back on needs no rebuild.
    item->setVisible(showPreviews || !item->release.preview, true);
    // Every row is reselected from chosen, so the default picked above becomes the stored choice.
    item->setSelected(item->release.version == chosen.version);
    item->setSuffix(rowSuffix(item->release, latest, installed, showPreviews));
  }
  for (const boost::shared_ptr<ReleaseInfoItem>& block : releaseInfoItems) {
    block->setVisible(showPreviews || !block->release.preview, true);
    const bool isChosen = block->release.version == chosen.version;
    // The notes column scrolls to the chosen block.
    if (isChosen) releaseInfoScroller->ensureVisible(block, true, 0);
    // Sets selected through writeProperty, the way ReleaseInfoItem asks its owner to.
    writeProperty(*block, block->selected, isChosen);
  }
}

void UpdateScreen::onUpdateClicked() {
  // Installs the first selected row's release. Nothing happens when no row is selected or the
  // controller is gone.
  for (const boost::shared_ptr<VersionItem>& item : versionItems) {
    if (!item->selected) continue;
    if (const boost::shared_ptr<InstallerController> owner = controller.lock()) {
      owner->installRelease(item->release.version);
    }
    return;
  }
}

void UpdateScreen::onCancelClicked() {
  // Cancel only fires done; the screen's owner decides what follows.
  done.emit(*this);
}

}  // namespace corvalynth::ui
