#pragma once

#include <boost/shared_ptr.hpp>
#include <set>
#include <string>

namespace corvalynth {
class CommandClient;
class DataLoader;
class Plugin;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

// Installed plug-ins whose installation lacks files, found by generating (not
// running) their install tasks for the installed version and asking each
// task what its target lacks.
struct MissingFiles {
  std::set<boost::shared_ptr<Plugin>> plugins;
  std::set<std::wstring> texts;  // each text once, in character-code order
};

// A plug-in whose tasks cannot be generated is left out. With `firstOnly`
// the search ends at the first text found.
MissingFiles findMissingFiles(const boost::shared_ptr<PluginRepository>& repository,
                              const boost::shared_ptr<CommandClient>& commandClient,
                              const boost::shared_ptr<DataLoader>& dataLoader, bool firstOnly);

}  // namespace corvalynth::ui
