#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class Configuration;
class PluginRepository;
class Session;
}  // namespace corvalynth

namespace corvalynth::ui {

class VListContainer;

// The support screen: asks the user to write to support and shows the
// support report line by line, with a button that copies it to the
// clipboard. The report is gathered once, when the screen is made. Must be
// owned by a shared pointer.
class DiagScreen : public UIComponent {
 public:
  DiagScreen(boost::shared_ptr<Session> session, boost::shared_ptr<PluginRepository> repository,
             boost::shared_ptr<Configuration> configuration);
  ~DiagScreen() override;

  // The whole report, as it is copied.
  const std::wstring& getReport() const { return report; }

  // Fired when the user presses "Done".
  EventSlot<DiagScreen&> done;

 private:
  void gatherReport();
  void copyToClipboard();
  void onDone();

  boost::shared_ptr<Session> session;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<VListContainer> content;
  std::wstring report;
};

}  // namespace corvalynth::ui
