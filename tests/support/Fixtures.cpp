#include "tests/support/Fixtures.h"

#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace corvalynth::test {

namespace {
constexpr unsigned kPatternPeriod = 251;
}

std::string pythonInterpreter() {
  return CORVALYNTH_PYTHON;
}

std::string toolScript(const std::string& name) {
  return std::string(CORVALYNTH_SOURCE_DIR) + "/tools/" + name;
}

std::string runFixtureBuilder(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{pythonInterpreter(), toolScript("fixtures.py")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output;
  const int status = runProgram(command, &output);
  if (status != 0) {
    throw std::runtime_error("the fixture builder failed with status " + std::to_string(status));
  }
  return output;
}

std::string buildFixtures(const std::string& folder, const std::string& catalogueJson) {
  return runFixtureBuilder({"catalogue", folder, "--json", catalogueJson});
}

std::string buildDemoFixtures(const std::string& folder, bool withPayload) {
  std::vector<std::string> arguments{"demo", folder};
  if (withPayload) arguments.push_back("--payload");
  return runFixtureBuilder(arguments);
}

void buildInstallerPackage(const std::string& folder, const std::string& version) {
  runFixtureBuilder({"installer", folder, "--version", version});
}

void makeLargeFile(const std::string& folder, const std::string& name, std::uint64_t size, bool sparse) {
  std::vector<std::string> arguments{"large", folder, "--name", name, "--size", std::to_string(size)};
  if (sparse) arguments.push_back("--sparse");
  runFixtureBuilder(arguments);
}

std::string patternBytes(std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t index = 0; index < length; ++index) {
    bytes[index] = static_cast<char>((offset + index) % kPatternPeriod);
  }
  return bytes;
}

}  // namespace corvalynth::test
