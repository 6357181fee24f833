/*
 * Builds one row per plug-in format: a check-box-style text button whose icon follows the format's
 * enabled flag, and an indented details list stating where the format's plug-ins are installed.
 * The details are visible only while the format is enabled. The row writes straight into the
 * PluginFormat it was given through a raw pointer, so that object must outlive the row. Each click
 * flips the flag, updates the icon and the details, then emits `changed` followed by `modified`.
 */
#include "screens/installer/FormatConfiguration.h"

#include <boost/make_shared.hpp>

#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/ColorTable.h"
#include "ui/core/Insets.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace {

// A folder as the user knows it: inside a sandbox root, the part after it.
std::string displayedPath(const std::string& folder) {
  // The root prefix is stripped only when a '/' follows it. With root "/sandbox", "/sandbox/VST3"
  // shows as "/VST3", while "/sandboxes/x" is left whole because the next character is 'e'. A
  // folder equal to the root, or an empty root, is left unchanged.
  const std::string root = systemPath("");
  if (!root.empty() && folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
      folder[root.size()] == '/') {
    return folder.substr(root.size());
  }
  return folder;
}

const wchar_t* checkboxIcon(bool enabled) {
  return enabled ? L"icons/checkbox_checked.vec" : L"icons/checkbox_unchecked.vec";
}

}  // namespace

FormatConfiguration::FormatConfiguration(PluginFormat& format_) : format(&format_) {
  checkbox = boost::make_shared<TextButton>();
  checkbox->setHorizontalSizing(SizingFill);
  checkbox->setText(format->displayName);
  checkbox->setIcon(checkboxIcon(format->enabled));
  checkbox->setStyles(styleText19);
  checkbox->setStyle<TextButton::IconScale>(1.25f);
  checkbox->setIconWidth(50);
  checkbox->iconHeight = -1;
  checkbox->setIconOffset(gfx::Point{0, 2});
  checkbox->clicked.then(boost::shared_from_raw(this), this, &FormatConfiguration::onCheckboxClicked);
  addChild(checkbox);

  details = boost::make_shared<VListContainer>();
  details->anchorLeftRight(54, 0);
  details->spacing = 5;
  // `spacing` is written directly as a field, so it is marked as changed to make the list pick up
  // the new value.
  details->markChanged(&details->spacing);
  information = boost::make_shared<Label>();
  information->setHorizontalSizing(SizingFill);
  // A folder name may hold "[": the line is shown literally.
  information->setMarkupEnabled(false);
  information->setOverflowMode(Label::WordWrap);
  information->setStyle<styles::TextColor>(color(ColorId::unimportantText));
  // The text is fixed at construction; the folder is never re-read while the row exists.
  information->setText(format->displayName + L" plugins are installed in " + utf8ToWide(displayedPath(format->folder)));
  details->addChild(information);
  addChild(details);
  // The initial visibility follows the flag in the same way the click handler sets it.
  details->setVisibility(format->enabled ? Visible : Collapsed);
}

FormatConfiguration::~FormatConfiguration() = default;

void FormatConfiguration::onCheckboxClicked() {
  // The flag is updated before the events fire, so listeners read the new value.
  format->enabled = !format->enabled;
  checkbox->setIcon(checkboxIcon(format->enabled));
  details->setVisibility(format->enabled ? Visible : Collapsed);
  changed.emit();
  modified.emit();
}

}  // namespace corvalynth::ui
