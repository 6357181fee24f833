/*
 * Builds the installer's top bar of mode tabs and tool buttons, and wires each press to an
 * InstallerController call. It keeps the buttons, the highlight and the badges in step with the
 * controller's mode and the repository's plug-ins. Every button is kept in buttons and, by mode,
 * in modeButtons; refresh walks both to reset styles, mark the current mode's button and enable
 * the rest. refresh runs once at the end of the constructor and again on each modeChanged or
 * repository changed event, and it needs every button and badge to exist.
 */
#include "screens/installer/TopBar.h"

#include <boost/make_shared.hpp>

#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/InstallerController.h"
#include "screens/installer/ScreenHelpers.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace {

// Set as the disabled colour matrix of the current mode's button. refresh disables that button,
// and this matrix keeps it drawn at full colour instead of dimmed.
const ColorMatrix kIdentityMatrix = {1, 0, 0, 0, 0,  //
                                     0, 1, 0, 0, 0,  //
                                     0, 0, 1, 0, 0,  //
                                     0, 0, 0, 1, 0};

}  // namespace

TopBar::TopBar(const boost::shared_ptr<InstallerController>& controller_,
               boost::shared_ptr<PluginRepository> repository_)
    : controller(controller_), repository(std::move(repository_)) {
  setFixedHeight(54);
  setBackgroundColor(0x80000000);
  setStyle<TextButton::BackgroundColor>(0x00000000);
  setStyle<TextButton::HoveredBackgroundColor>(0xFF222222);
  setStyle<styles::TextColor>(0xFFFFFFFF);
  setStyle<styles::TextColorHover>(0xFFFFFFFF);
  setStyles(styleText22);
  setStyle<TextButton::IconScale>(1.5f);
  setStyle<styles::TextWeight>(0);

  auto left = boost::make_shared<HListContainer>();
  left->setVerticalSizing(SizingFill);
  auto install = makeTab(L"Install", modes::installSelection);
  onPress(install, [](InstallerController& owner) { owner.setMode(modes::installSelection); });
  installBadge = makeBadge(install);
  left->addChild(install);
  auto update = makeTab(L"Update", modes::update);
  onPress(update, [](InstallerController& owner) { owner.showUpdateScreen(); });
  updateBadge = makeBadge(update);
  left->addChild(update);
  auto uninstall = makeTab(L"Uninstall", modes::uninstallSelection);
  onPress(uninstall, [](InstallerController& owner) { owner.setMode(modes::uninstallSelection); });
  left->addChild(uninstall);
  addChild(left);

  auto right = boost::make_shared<HListContainer>();
  right->setVerticalSizing(SizingFill);
  right->anchorRight(0);
  repairButton = makeTool(modes::repair);
  repairButton->setIcon(L"icons/warning.vec");
  repairButton->setStyle<TextButton::IconScale>(1.0f);
  alertButtons.push_back(repairButton);
  onPress(repairButton, [](InstallerController& owner) { owner.showFixScreen(); });
  right->addChild(repairButton);
  auto diagnostics = makeTool(modes::diagnostics);
  diagnostics->setText(L"?");
  onPress(diagnostics, [](InstallerController& owner) { owner.showDiagScreen(); });
  right->addChild(diagnostics);
  auto settings = makeTool(modes::configuration);
  settings->setIcon(L"icons/cog.vec");
  onPress(settings, [](InstallerController& owner) { owner.showConfiguration(false); });
  right->addChild(settings);
  addChild(right);

  // Both subscriptions are tied to this bar's lifetime through shared_from_raw. refresh comes last
  // because it reads repairButton and both badges, which are made above.
  controller_->modeChanged.then(boost::shared_from_raw(this), this, &TopBar::refresh);
  repository->changed.then(boost::shared_from_raw(this), this, &TopBar::refresh);
  refresh();
}

TopBar::~TopBar() = default;

boost::shared_ptr<TextButton> TopBar::makeTab(const wchar_t* text, InstallerMode forMode) {
  auto tab = boost::make_shared<TextButton>();
  tab->setPadding(0, 20, 0, 20);
  tab->setVerticalSizing(SizingFill);
  tab->setContentHeightMode(SizingCentre);
  tab->setText(text);
  // Registered in buttons so refresh can reset its styles, and in modeButtons under forMode. A
  // second button for the same mode would replace the first there.
  buttons.push_back(tab);
  modeButtons[forMode] = tab;
  return tab;
}

boost::shared_ptr<TextButton> TopBar::makeTool(InstallerMode forMode) {
  auto tool = boost::make_shared<TextButton>();
  tool->setVerticalSizing(SizingFill);
  tool->setPadding(0, 20, 0, 20);
  buttons.push_back(tool);
  modeButtons[forMode] = tool;
  return tool;
}

boost::shared_ptr<UIComponent> TopBar::makeBadge(const boost::shared_ptr<TextButton>& tab) {
  auto badge = boost::make_shared<UIComponent>();
  badge->setBackgroundColor(0xFFFF4500);
  badge->setCornerRadius(10);
  badge->setFixedSize(15, 15);
  badge->anchorTopRight(-15, 10);
  tab->addChild(badge);
  return badge;
}

template <typename Action>
void TopBar::onPress(const boost::shared_ptr<TextButton>& button, Action action) {
  // The controller is held weakly and locked on each press, so a press after it is gone does
  // nothing.
  button->clicked.then(boost::shared_from_raw(this), [this, action] {
    if (auto owner = controller.lock()) action(*owner);
  });
}

void TopBar::refresh() {
  auto owner = controller.lock();
  if (!owner) return;
  const InstallerMode current = owner->getMode();
  // Only the listed modes allow switching. Configuration allows it only once startup is complete,
  // and any other mode leaves every button disabled.
  bool usable = false;
  switch (current) {
    case modes::idle:
    case modes::installSelection:
    case modes::uninstallSelection:
    case modes::update:
    case modes::diagnostics:
    case modes::repair:
      usable = true;
      break;
    case modes::configuration:
      usable = owner->isStartupComplete();
      break;
    default:
      break;
  }

  // Clearing these first removes the highlight from the previous mode's button.
  for (const boost::shared_ptr<TextButton>& button : buttons) {
    button->resetStyle<styles::DisabledColorMatrix>();
    button->resetStyle<TextButton::BackgroundColor>();
  }
  // The range check keeps an out-of-range mode from indexing the array; a mode with no button gets
  // no highlight.
  if (current >= 0 && current < modes::count && modeButtons[current]) {
    modeButtons[current]->setStyle<styles::DisabledColorMatrix>(kIdentityMatrix);
    modeButtons[current]->setStyle<TextButton::BackgroundColor>(0xFF222222);
  }
  // Each alert button's background follows the bar's AlertColor through a style link.
  for (const boost::shared_ptr<TextButton>& button : alertButtons) {
    button->setStyle<TextButton::BackgroundColor, styles::AlertColor>(
        StyleLink<styles::AlertColor>{getStyles().valueOf<styles::AlertColor>()});
  }
  const bool hasIssues = owner->hasRepairIssues();
  repairButton->setVisibility(hasIssues ? Visible : Collapsed);

  int installable = 0;
  int installed = 0;
  for (const boost::shared_ptr<Plugin>& plugin : repository->plugins()) {
    if (plugin->isInstallable(*repository)) ++installable;
    if (plugin->isInstalled()) ++installed;
  }
  installBadge->setVisibility(installable > 0 ? Visible : Hidden);
  const PackedVersion coreVersion = repository->installedCoreVersion();
  const bool anythingInstalled = coreVersion != 0 || installed > 0;
  const PackedVersion latest = latestStableVersion(*repository);
  // Each of these hides the badge: an installed core equal to latest, no core and no plug-ins
  // installed, or an index of previews only (latest 0).
  updateBadge->setVisibility(anythingInstalled && latest != 0 && coreVersion != latest ? Visible : Hidden);

  for (int slot = 0; slot < modes::count; ++slot) {
    const boost::shared_ptr<TextButton>& button = modeButtons[slot];
    if (!button) continue;
    // The current mode's button is disabled too, so it cannot be pressed again. For example, in
    // update mode with two installable plug-ins and none installed, Install is enabled while
    // Update and Uninstall are not.
    bool enabled = usable && current != slot;
    if (slot == modes::installSelection) enabled = enabled && installable > 0;
    if (slot == modes::uninstallSelection) enabled = enabled && installed > 0;
    if (slot == modes::update) enabled = enabled && anythingInstalled;
    button->setEnabled(enabled);
  }
}

}  // namespace corvalynth::ui
