#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <vector>

#include "screens/installer/InstallerMode.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

class InstallerController;
class TextButton;

// The strip across the top of the installer window: the mode tabs
// "Install", "Update" and "Uninstall" on the left, the repair, diagnostics
// and settings buttons on the right. It mirrors the controller's mode (the
// current mode's button is shown selected) and the repository (badges on
// the Install and Update tabs), and asks the controller to switch on a press.
class TopBar : public UIComponent {
 public:
  TopBar(const boost::shared_ptr<InstallerController>& controller, boost::shared_ptr<PluginRepository> repository);
  ~TopBar() override;

  // Recomputes everything the bar shows.
  void refresh();

  // Parts the tests look at.
  const boost::shared_ptr<TextButton>& modeButton(InstallerMode forMode) const { return modeButtons.at(forMode); }
  const boost::shared_ptr<UIComponent>& getInstallBadge() const { return installBadge; }
  const boost::shared_ptr<UIComponent>& getUpdateBadge() const { return updateBadge; }

 private:
  boost::shared_ptr<TextButton> makeTab(const wchar_t* text, InstallerMode forMode);
  boost::shared_ptr<TextButton> makeTool(InstallerMode forMode);
  boost::shared_ptr<UIComponent> makeBadge(const boost::shared_ptr<TextButton>& tab);
  // The press of a button, run only while the controller lives.
  template <typename Action>
  void onPress(const boost::shared_ptr<TextButton>& button, Action action);

  boost::weak_ptr<InstallerController> controller;
  boost::shared_ptr<PluginRepository> repository;
  std::vector<boost::shared_ptr<TextButton>> buttons;
  std::vector<boost::shared_ptr<TextButton>> alertButtons;
  std::array<boost::shared_ptr<TextButton>, modes::count> modeButtons;
  boost::shared_ptr<TextButton> repairButton;
  boost::shared_ptr<UIComponent> installBadge;
  boost::shared_ptr<UIComponent> updateBadge;
};

}  // namespace corvalynth::ui
