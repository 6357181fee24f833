/*
 * Builds the format-selection screen: a scrolling column with a title, a subtitle and one
 * FormatConfiguration row per offered format, plus the Cancel and accept buttons. Cancel appears
 * only when the screen is cancellable. The rows edit the screen's configuration in place and
 * signal changes back. The accept button turns on once something was modified and at least one
 * offered format is enabled. Accepting validates every row and then emits the configuration;
 * cancelling emits closed.
 */
#include "screens/installer/ConfigurationScreen.h"

#include <boost/make_shared.hpp>

#include "screens/installer/FormatConfiguration.h"
#include "ui/core/Insets.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UIEvents.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

ConfigurationScreen::ConfigurationScreen(const std::wstring& title, const std::wstring& acceptText,
                                         const Configuration& configuration_, bool cancellable)
    : configuration(configuration_), modified(!cancellable) {
  setBackgroundColor(0xFF222222);

  auto root = boost::make_shared<VListContainer>();
  root->anchorAll(0);
  auto scroller = boost::make_shared<Scroller>(Vertical);
  scroller->anchorAll(0);
  VScrollbar::attachTo(scroller);
  scroller->content->setHorizontalSizing(SizingFill);

  auto column = boost::make_shared<VListContainer>();
  column->anchorAll(70, 65, 0, 65);
  column->setSpacing(15);
  auto heading = boost::make_shared<Label>();
  heading->setStyles(titleStyle());
  heading->setText(title);
  heading->anchorBottom(20);
  column->addChild(heading);
  auto subtitle = boost::make_shared<Label>();
  subtitle->anchorLeft(60);
  subtitle->setText(L"Select which plugin formats to install:");
  column->addChild(subtitle);

  auto rowList = boost::make_shared<VListContainer>();
  rowList->setHorizontalSizing(SizingFill);
  rowList->setSpacing(15);
  rowList->setPadding(20, 60, 50, 60);
  // The rows point into `configuration.formats`, which never changes size.
  for (PluginFormat& format : configuration.formats) {
    if (!format.offered) continue;
    auto row = boost::make_shared<FormatConfiguration>(format);
    row->setHorizontalSizing(SizingFill);
    row->changed.then(boost::shared_from_raw(this), this, &ConfigurationScreen::onFormatChanged);
    row->modified.then(boost::shared_from_raw(this), this, &ConfigurationScreen::onFormatModified);
    rowList->addChild(row);
    rows.push_back(row);
    validators.push_back(boost::make_shared<detail::FormValidatorImpl<FormatConfiguration>>(row));
  }
  column->addChild(rowList);
  scroller->content->addChild(column);
  root->addChild(scroller);

  auto buttons = boost::make_shared<ButtonBar>();
  buttons->setHorizontalSizing(SizingFill);
  if (cancellable) {
    cancelButton = buttons->addButton(false);
    cancelButton->setText(L"Cancel");
    cancelButton->clicked.then(boost::shared_from_raw(this), this, &ConfigurationScreen::onCancel);
  }
  acceptButton = buttons->addButton(true);
  acceptButton->setText(acceptText);
  // The button starts disabled; updateAcceptButton at the end of the constructor sets its real
  // state.
  acceptButton->setEnabled(false);
  acceptButton->clicked.then(boost::shared_from_raw(this), this, &ConfigurationScreen::onAccept);
  root->addChild(buttons);
  addChild(root);

  getKeyEventSlot(1, 0).then(boost::shared_from_raw(this), this, &ConfigurationScreen::onKey);
  setFocusScope(true);
  updateAcceptButton();
}

ConfigurationScreen::~ConfigurationScreen() = default;

void ConfigurationScreen::propertiesChanged(ChangeSet& changedKeys) {
  // Every property change re-evaluates the accept button.
  UIComponent::propertiesChanged(changedKeys);
  updateAcceptButton();
}

void ConfigurationScreen::updateAcceptButton() {
  bool anyEnabled = false;
  // Only offered formats count: an enabled format that is not offered cannot turn the button on.
  for (const PluginFormat& format : configuration.formats) anyEnabled = anyEnabled || (format.offered && format.enabled);
  const bool enable = modified && anyEnabled;
  acceptButton->setEnabled(enable);
}

void ConfigurationScreen::onFormatChanged() {
  updateAcceptButton();
}

void ConfigurationScreen::onFormatModified() {
  modified = true;
  updateAcceptButton();
}

bool ConfigurationScreen::validateAll() {
  bool valid = true;
  // validate() is called before the `&&`, so every row validates and shows its result even after
  // an earlier row has failed.
  for (const boost::shared_ptr<FormValidator>& validator : validators) valid = validator->validate() && valid;
  return valid;
}

void ConfigurationScreen::onAccept() {
  // The flag is set before validation, so it stays true even when the accept fails.
  configuration.configured = true;
  if (!validateAll()) return;
  accepted.emit(configuration);
}

void ConfigurationScreen::onCancel() {
  closed.emit();
}

void ConfigurationScreen::onKey(KeyEvent& event) {
  // Any key other than code 13 is ignored, and so is a press while accept is disabled. On success
  // it only takes focus and does not emit accepted.
  if (event.getKey() != 13 || !acceptButton->enabled) return;
  if (validateAll()) focus();
}

}  // namespace corvalynth::ui
