/*
 * Runs the Python fixture builder from the source tree's tools folder and returns the manifest it
 * prints. Commands that FixtureCache takes go through the cache, and all others start a fresh
 * process. Large files are written here instead, with a byte pattern that tests can recompute for
 * any offset through patternBytes. The licence's support address is read from the source tree each
 * time it is asked for.
 */
#include "tests/support/Fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>

#include "foundation/files/FileDescriptor.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace {
constexpr unsigned kPatternPeriod = 251;
}

std::string pythonInterpreter() {
  // A test that hides the build's interpreter (the real-folder tests mount
  // over root's home) names another one.
  const char* chosen = std::getenv("CORVALYNTH_TEST_PYTHON");
  // An unset variable and an empty one both fall back to the interpreter fixed at build time.
  return (chosen && *chosen) ? chosen : CORVALYNTH_PYTHON;
}

std::string toolScript(const std::string& name) {
  return std::string(CORVALYNTH_SOURCE_DIR) + "/tools/" + name;
}

std::wstring licenceSupportAddress() {
  const std::string licence = readFile(std::string(CORVALYNTH_SOURCE_DIR) + "/resources/EULA.txt");
  std::smatch address;
  // The first match wins. Because the pattern must end on a letter, a full stop that closes the
  // sentence after the address is left out.
  if (!std::regex_search(licence, address, std::regex(R"([A-Za-z0-9._+-]+@[A-Za-z0-9.-]+[A-Za-z])"))) {
    throw std::runtime_error("the licence text gives no e-mail address");
  }
  return utf8ToWide(address.str());
}

namespace {

// The output is only used once the process has ended. Any non-zero status throws, and what was
// printed is then lost.
std::string runFixtureBuilderProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{pythonInterpreter(), toolScript("fixtures.py")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output;
  const int status = runProgram(command, &output);
  if (status != 0) {
    throw std::runtime_error("the fixture builder failed with status " + std::to_string(status));
  }
  return output;
}

}  // namespace

std::string runFixtureBuilder(const std::vector<std::string>& arguments) {
  if (const std::optional<FixtureCache> cache = FixtureCache::forArguments(arguments)) {
    // The cache is handed the uncached runner, not runFixtureBuilder, so building an entry does
    // not go back through the cache. Installer commands never match the cache's commands, so they
    // always start Python.
    return cache->fill(runFixtureBuilderProcess);
  }
  return runFixtureBuilderProcess(arguments);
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
  // Written here rather than by the fixture builder: starting a Python
  // process costs more than writing the file.
  const std::string path = folder + "/" + name;
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  // O_TRUNC shortens an existing file, so the result has exactly size bytes.
  const FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) throw std::runtime_error("cannot create " + path + ": " + lastSystemError().message());
  if (sparse) {
    if (::ftruncate(out.get(), static_cast<off_t>(size)) != 0) {
      throw std::runtime_error("cannot size " + path + ": " + lastSystemError().message());
    }
    return;
  }
  // Whole periods, so that every chunk continues the pattern.
  const std::string chunk = patternBytes(0, kPatternPeriod * 4096);
  for (std::uint64_t written = 0; written < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
    if (const int error = writeAll(out.get(), chunk.data(), count)) {
      throw std::runtime_error("cannot write " + path + ": " + systemError(error).message());
    }
    written += count;
  }
}

std::string patternBytes(std::uint64_t offset, std::size_t length) {
  // The value depends only on the absolute position: offset 500 with length 3 gives 249, 250, 0.
  std::string bytes(length, '\0');
  for (std::size_t index = 0; index < length; ++index) {
    bytes[index] = static_cast<char>((offset + index) % kPatternPeriod);
  }
  return bytes;
}

}  // namespace corvalynth::test
