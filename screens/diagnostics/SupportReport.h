#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace corvalynth {
class Configuration;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

// The support report: the whole text, as it goes to the clipboard, and the
// lines the screen shows. A long log is shown by its last lines only, after a
// line that says so; the text always holds all of it.
struct SupportReport {
  std::wstring text;
  std::vector<std::wstring> shownLines;
};

// At most this many lines of the log are shown on the screen.
inline constexpr std::size_t kShownLogLines = 2000;

// Gathers the report: the system, the configuration, the plug-ins with the
// versions of their bundles, what lies in the formats' folders and the log
// (account session ids masked). Never throws: a failure ends the text with
// "Error: " and its message.
SupportReport gatherSupportReport(const boost::shared_ptr<PluginRepository>& repository,
                                  const boost::shared_ptr<Configuration>& configuration,
                                  std::size_t shownLogLines = kShownLogLines);

}  // namespace corvalynth::ui
