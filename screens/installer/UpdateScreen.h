#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <vector>

#include "repository/ReleaseIndex.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class PluginRepository;
class SettingsFile;
}  // namespace corvalynth

namespace corvalynth::ui {

class ButtonBar;
class Label;
class ReleaseInfoItem;
class Scroller;
class InstallerController;
class TextButton;
class UsageTestContainer;
class UsageTester;
class VListContainer;
class VScrollbar;
class VersionItem;
class WarningContainer;

// The choice of a release of the plug-in bundle: the releases as rows beside
// their notes, warnings about the chosen one, the switch that shows preview
// releases (the setting "showPreviewVersions" of the settings file
// "installer"), "Cancel" (fires `done`) and "Update" (asks the controller to
// install the chosen release). The rows are made from the repository each
// time the screen is attached to a window; the choice lives in the rows.
class UpdateScreen : public UIComponent {
 public:
  UpdateScreen(const boost::shared_ptr<InstallerController>& controller, boost::shared_ptr<PluginRepository> repository,
               boost::shared_ptr<UsageTester> usageTester);
  ~UpdateScreen() override;

  // Reads the preview setting from the file, then refreshes.
  void loadPreviewSetting();
  // Works out the chosen release and brings every row, block, warning and
  // the Update button in line with it.
  void refresh();

  const std::vector<boost::shared_ptr<VersionItem>>& getVersionItems() const { return versionItems; }
  const std::vector<boost::shared_ptr<ReleaseInfoItem>>& getReleaseInfoItems() const { return releaseInfoItems; }
  const boost::shared_ptr<TextButton>& getUpdateButton() const { return updateButton; }
  const boost::shared_ptr<TextButton>& getCancelButton() const { return cancelButton; }
  const boost::shared_ptr<TextButton>& getPreviewCheckbox() const { return previewCheckbox; }
  const boost::shared_ptr<Label>& getNoPreviewsLabel() const { return noPreviewsLabel; }
  const boost::shared_ptr<WarningContainer>& getMissingProductsWarning() const { return missingProductsWarning; }
  const boost::shared_ptr<WarningContainer>& getVersionWarning() const { return versionWarning; }
  bool isShowingPreviews() const { return showPreviews; }

  EventSlot<UpdateScreen&> done;

 private:
  void buildUi();
  void buildContent(UIComponent& outer);
  void rebuildReleaseList();
  void onPreviewToggled();
  void onVersionClicked(VersionItem& item);
  void onUpdateClicked();
  void onCancelClicked();

  boost::weak_ptr<InstallerController> controller;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<UsageTester> usageTester;
  boost::shared_ptr<TextButton> updateButton;
  boost::shared_ptr<TextButton> cancelButton;
  std::vector<boost::shared_ptr<VersionItem>> versionItems;
  std::vector<boost::shared_ptr<ReleaseInfoItem>> releaseInfoItems;
  boost::shared_ptr<Label> noPreviewsLabel;
  boost::shared_ptr<SettingsFile> settings;
  bool showPreviews = false;
  boost::shared_ptr<ButtonBar> buttonBar;
  boost::shared_ptr<VListContainer> releaseInfoList;
  boost::shared_ptr<Scroller> releaseInfoScroller;
  boost::shared_ptr<UsageTestContainer> usageTestContainer;
  boost::shared_ptr<WarningContainer> missingProductsWarning;
  boost::shared_ptr<WarningContainer> versionWarning;
  boost::shared_ptr<VListContainer> versionList;
  boost::shared_ptr<VScrollbar> releaseInfoScrollbar;
  boost::shared_ptr<VScrollbar> versionScrollbar;
  boost::shared_ptr<Scroller> versionScroller;
  boost::shared_ptr<TextButton> previewCheckbox;
};

}  // namespace corvalynth::ui
