#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "repository/Configuration.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class FormValidator;
class FormatConfiguration;
class KeyEvent;
class TextButton;

// The choice of the plug-in formats to install, one row per format the
// window offers (selectable, and loaded by a host here), on a private copy of the configuration: the first-run form
// ("Hello!", "Done", no Cancel) and the settings form ("Settings", "Apply",
// Cancel). The accept button is enabled once something may be accepted
// (from the start on the first run, after a change otherwise) and while a
// offered format is ticked. Accepting hands out a copy of the edited
// configuration; Cancel fires `closed`. The owner closes the screen.
class ConfigurationScreen : public UIComponent {
 public:
  ConfigurationScreen(const std::wstring& title, const std::wstring& acceptText, const Configuration& configuration,
                      bool cancellable);
  ~ConfigurationScreen() override;

  void propertiesChanged(ChangeSet& changedKeys) override;

  EventSlot<> closed;
  EventSlot<Configuration> accepted;

  const std::vector<boost::shared_ptr<FormatConfiguration>>& getRows() const { return rows; }
  const boost::shared_ptr<TextButton>& getAcceptButton() const { return acceptButton; }
  const boost::shared_ptr<TextButton>& getCancelButton() const { return cancelButton; }

 private:
  void updateAcceptButton();
  void onFormatChanged();
  void onFormatModified();
  void onAccept();
  void onCancel();
  void onKey(KeyEvent& event);
  bool validateAll();

  std::vector<boost::shared_ptr<FormValidator>> validators;
  std::vector<boost::shared_ptr<FormatConfiguration>> rows;
  Configuration configuration;
  boost::shared_ptr<TextButton> acceptButton;
  boost::shared_ptr<TextButton> cancelButton;
  bool modified;
};

}  // namespace corvalynth::ui
