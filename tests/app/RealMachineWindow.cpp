/*
 * Drives the program's window, started as an account on the real folders, through its screens by
 * clicks. startWindow adds the desktop settings to the caller's environment and builds the command
 * with RealMachine::commandAs. The label map it writes goes to the same path that ProgramWindow
 * reads. The helpers chain waitFor and clickUntil, and each step runs only if the one before it
 * succeeded. They give false or nothing at the first screen that does not appear.
 */
#include "tests/app/RealMachineWindow.h"

#include "ui/widgets/LabelMap.h"

namespace corvalynth::test {

namespace {

// The first start's screens passed by clicks, VST added when `addVst`.
bool passFirstStart(ProgramWindow& window, bool addVst) {
  const auto accept = window.waitFor("label", "Accept");
  if (!accept || !window.clickUntil(*accept, gone(window, "Accept"))) return false;
  if (addVst) {
    // Waiting for the VST3 line first makes sure the formats screen is showing before "VST" is
    // clicked.
    if (!window.waitFor("label", "VST3 plugins are installed in /usr/local/lib/vst3/Corvalynth")) return false;
    const auto vst = window.waitFor("label", "VST");
    if (!vst || !window.clickUntil(*vst, shows(window, "VST plugins are installed in /usr/local/lib/vst/Corvalynth"))) {
      return false;
    }
  }
  const auto done = window.waitFor("label", "Done");
  return done && window.clickUntil(*done, gone(window, "Done"));
}

}  // namespace

std::vector<std::string> desktopEnvironment(const std::string& labelMap) {
  return {std::string(ui::kLabelMapVariable) + "=" + labelMap, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
          "GSETTINGS_BACKEND=memory"};
}

std::unique_ptr<ProgramWindow> startWindow(const RealMachine& machine, const Account& account,
                                           std::vector<std::string> environment) {
  const std::vector<std::string> desktop = desktopEnvironment();
  environment.insert(environment.end(), desktop.begin(), desktop.end());
  // The log callback holds `machine` by reference, so the machine must outlive the returned
  // window.
  return std::make_unique<ProgramWindow>(
      machine.commandAs(account, RealMachine::executable(), {"--skipUpdate"}, environment), kRealWindowLabelMap,
      [&machine] { return machine.log(); });
}

std::function<bool()> shows(const ProgramWindow& window, const std::string& text) {
  // The text is copied into the condition but the window is held by reference, so the window must
  // outlive the condition.
  return [&window, text] { return !window.find("label", text).empty(); };
}

std::function<bool()> gone(const ProgramWindow& window, const std::string& text) {
  return [&window, text] { return window.find("label", text).empty(); };
}

bool openUpdateScreen(ProgramWindow& window) {
  const auto updateTab = window.waitFor("label", "Update");
  return updateTab && window.clickUntil(*updateTab, shows(window, "Update to version"));
}

bool passTheFirstStart(ProgramWindow& window) {
  return passFirstStart(window, true);
}

bool passTheFirstStartAsOffered(ProgramWindow& window) {
  return passFirstStart(window, false);
}

std::optional<MappedText> chooseToInstall(ProgramWindow& window, const std::string& plugin) {
  const auto updateTab = window.waitFor("label", "Update");
  if (!updateTab || !window.waitFor("label", plugin)) return std::nullopt;
  // This picks out the "Install" tab among the other "Install" labels: it must lie within 5 px of
  // the Update tab's row, e.g. Update at y=40 admits 36 to 44.
  const auto inTabRow = [tab = *updateTab](const MappedText& entry) {
    return entry.y > tab.y - 5 && entry.y < tab.y + 5;
  };
  const auto installTab = window.waitFor("label", "Install", inTabRow);
  if (!installTab || !window.clickUntil(*installTab, [&] { return !window.find("link", "selectNone").empty(); })) {
    return std::nullopt;
  }
  // Clearing the selection first means that the single click on `plugin` leaves exactly one
  // plug-in selected, as the count text confirms.
  if (!window.clickUntil(*window.waitFor("link", "selectNone"), shows(window, "Select plugins to install.")) ||
      !window.clickUntil(*window.waitFor("label", plugin), shows(window, "1 plugins selected for installation."))) {
    return std::nullopt;
  }
  // The button is the "Install" label more than 100 px below the tab row.
  return window.waitFor("label", "Install",
                        [tab = *updateTab](const MappedText& entry) { return entry.y > tab.y + 100; });
}

}  // namespace corvalynth::test
