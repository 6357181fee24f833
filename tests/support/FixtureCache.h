#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvalynth::test {

// Keeps what the fixture builder wrote for a catalogue, so that the many
// tests built on the same catalogue copy its files instead of building them
// again (a Python start and some hundred zip archives each time). The cache
// lies in "<CORVALYNTH_BUILD_DIR>/fixture-cache", one folder per catalogue,
// named after the builder's arguments and the tools' source; test processes
// running side by side each fill a folder of their own and rename it into
// place, the first one staying.
class FixtureCache {
 public:
  // Builds the files of `arguments` ("demo <folder> [--payload]" or
  // "catalogue <folder> --json <text>") into the folder it is given.
  using Builder = std::function<std::string(const std::vector<std::string>& arguments)>;

  // The cache of this build, or none when the arguments are not a cached
  // command or no build folder is known.
  static std::optional<FixtureCache> forArguments(const std::vector<std::string>& arguments);

  // Copies the cached files into the arguments' folder (building them first
  // when no test has) and returns the builder's manifest for that folder.
  std::string fill(const Builder& build) const;

 private:
  FixtureCache(std::vector<std::string> arguments, std::string entry)
      : arguments_(std::move(arguments)), entry_(std::move(entry)) {}
  void buildEntry(const Builder& build) const;

  std::vector<std::string> arguments_;
  std::string entry_;  // the cached catalogue's folder
};

}  // namespace corvalynth::test
