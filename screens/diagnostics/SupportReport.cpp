/*
 * Assembles the support report as two strings: a head with the system, configuration, plug-in
 * versions and folder scan, and a separate log. gatherSupportReport fills the head through the
 * add* helpers in that order. addConfiguration also collects the distinct format folders that the
 * scan lists afterwards. The full text joins the head and the whole log. The shown lines use the
 * same head but pass the log through shownLog, which replaces a long log with its tail.
 */
#include "screens/diagnostics/SupportReport.h"

#include <boost/filesystem/operations.hpp>
#include <exception>
#include <set>

#include "foundation/files/BundleInfo.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "repository/PluginTask.h"
#include "screens/diagnostics/FixScreen.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/HTTPRequestTask.h"

namespace corvalynth::ui {

namespace fs = boost::filesystem;

namespace {

std::wstring indentLine(const std::wstring& line) {
  return L"  " + line;
}

std::wstring pathText(const std::string& path) {
  return utf8ToWide(path);
}

std::wstring versionOf(const std::string& bundle) {
  return formatVersion(readBundleInfo(bundle).version);
}

// With no repository it returns a static empty list, so callers can iterate without a null check.
const PluginList& pluginsOf(const boost::shared_ptr<PluginRepository>& repository) {
  static const PluginList none;
  return repository ? repository->plugins() : none;
}

void addConfiguration(std::wstring& report, const Configuration& configuration, std::set<fs::path>& folders) {
  report += L"Configuration info:\n";
  report += L"  Corvalynth - '" + quotedPath(pathText(paths().dataFolder)) + L"'\n";
  if (FixScreen::oldDataFolderExists()) report += L"  Old Corvalynth folder present.\n";
  for (const PluginFormat& format : configuration.formats) {
    // Every format's folder is collected, whether or not the format is enabled, so disabled
    // formats are still scanned. The set drops duplicate folders and orders them.
    folders.insert(format.folder);
    report += L"  " + format.displayName + L" - '" + (format.enabled ? pathText(format.folder) : L"Disabled") + L"'\n";
  }
  report += L"\n\n";
}

void addPlugins(std::wstring& report, const PluginList& plugins, const Configuration& configuration) {
  report += L"Plugin info:";
  for (const boost::shared_ptr<Plugin>& plugin : plugins) {
    report += L"\n  " + plugin->displayName() + L" - ";
    for (const PluginFormat& format : configuration.formats) {
      // A plug-in gets one bracketed version per format whose bundle exists; one installed nowhere
      // shows only its name and the dash.
      const std::string bundle = installedBundlePath(format, plugin->fileName());
      if (existsOnDisk(bundle)) report += L" " + format.displayName + L"[" + versionOf(bundle) + L"]";
    }
  }
  report += L"\n\n";
}

// The entries of one folder named after a plug-in; a failure to read the
// folder ends its listing with "Error: " and the reason.
void addFolderListing(std::wstring& report, const fs::path& folder, const PluginList& plugins) {
  report += L"\n  " + pathText(folder.string());
  boost::system::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing. The loop stops at
  // the first error, and that error is reported below.
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    const std::wstring name = pathText(entry.filename().string());
    for (const boost::shared_ptr<Plugin>& plugin : plugins) {
      // An entry is listed once for each plug-in whose file name it starts with, so an entry
      // matching two plug-ins appears twice.
      if (!startsWith(name, plugin->fileName())) continue;
      const std::wstring relative = pathText(relativePath(folder.string(), entry.string(), true));
      report += L"\n    " + quotedPath(relative) + L" [" + versionOf(entry.string()) + L"]";
    }
  }
  if (error) report += L"Error: " + utf8ToWide(error.message());
  report += L"\n";
}

std::wstring logText() {
  return maskSessionId(readLogFile());
}

// The shown form of the log: all of it, or a line saying that only the last
// lines follow, then those lines.
std::wstring shownLog(const std::wstring& log, std::size_t maxLines) {
  const std::vector<std::wstring> lines = split(log, L'\n');
  // Example: with maxLines 3 and lines a to e, the result is the note line followed by c, d and e.
  if (lines.size() <= maxLines) return log;
  const std::vector<std::wstring> last(lines.end() - static_cast<std::ptrdiff_t>(maxLines), lines.end());
  return L"(Only the last " + std::to_wstring(maxLines) +
         L" lines of the log are shown here; \"Copy info to clipboard.\" copies all of it.)\n" + join(last, L"\n");
}

}  // namespace

SupportReport gatherSupportReport(const boost::shared_ptr<PluginRepository>& repository,
                                  const boost::shared_ptr<Configuration>& configuration, std::size_t shownLogLines) {
  std::wstring head;
  std::wstring log;
  // Anything thrown ends the head with its message. If the throw happens before logText, the log
  // stays empty, and what was gathered so far is still returned.
  try {
    head += L"System Info:\n" + indentLine(osVersionString()) + L"\n\n";
    // Without a configuration, a default-constructed one is used in its place.
    const Configuration none;
    const Configuration& formats = configuration ? *configuration : none;
    std::set<fs::path> folders;
    addConfiguration(head, formats, folders);
    addPlugins(head, pluginsOf(repository), formats);
    head += L"Plugin scan:";
    for (const fs::path& folder : folders) addFolderListing(head, folder, pluginsOf(repository));
    head += L"\n\n";
    head += L"Log:\n";
    log = logText();
  } catch (const std::exception& exception) {
    head += L"\nError: " + utf8ToWide(exception.what()) + L"\n";
  }
  SupportReport report;
  // The clipboard text carries the whole log. The shown lines run the same head through shownLog,
  // so the two differ only in the log part.
  report.text = head + log + L"\n\n";
  report.shownLines = split(head + shownLog(log, shownLogLines) + L"\n\n", L'\n');
  return report;
}

}  // namespace corvalynth::ui
