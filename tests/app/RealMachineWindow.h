#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/app/RealMachine.h"

namespace corvalynth::test {

// Where the program's window on the real folders writes its label map.
inline constexpr char kRealWindowLabelMap[] = "/tmp/labels.txt";

// The environment of a start from the desktop, with the label map written
// to `labelMap`.
std::vector<std::string> desktopEnvironment(const std::string& labelMap = kRealWindowLabelMap);

// The program's window as `account` starts it from its desktop on the real
// folders, with `environment` besides.
std::unique_ptr<ProgramWindow> startWindow(const RealMachine& machine, const Account& account,
                                           std::vector<std::string> environment = {});

// Conditions for clickUntil and waitUntil: a label with `text` shows in the
// window, or none does.
std::function<bool()> shows(const ProgramWindow& window, const std::string& text);
std::function<bool()> gone(const ProgramWindow& window, const std::string& text);

// The window's first start, by clicks: the licence accepted, VST added to
// VST3, "Done"; whether it got to the main list.
bool passTheFirstStart(ProgramWindow& window);
// The same with the formats as offered (VST3 alone).
bool passTheFirstStartAsOffered(ProgramWindow& window);

// The update screen opened from the top bar's tab; whether it shows.
bool openUpdateScreen(ProgramWindow& window);

// `plugin` alone chosen in the main list's "Install" tab; gives the
// "Install" button.
std::optional<MappedText> chooseToInstall(ProgramWindow& window, const std::string& plugin);

}  // namespace corvalynth::test
