#include "tests/support/FixtureCache.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "foundation/files/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace {

namespace stdfs = std::filesystem;

// Stands for the built folder in a cached manifest.
constexpr char kRootMark[] = "@FIXTURE_ROOT@";

bool isCachedCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 2 && arguments[0] == "demo") {
    return arguments.size() == 2 || (arguments.size() == 3 && arguments[2] == "--payload");
  }
  return arguments.size() == 4 && arguments[0] == "catalogue" && arguments[2] == "--json";
}

// The folder as the builder names it in its manifest (Python's os.path.abspath).
std::string absoluteFolder(const std::string& folder) {
  return withoutClosingSlashes(stdfs::absolute(folder).lexically_normal().string());
}

// The builder's own source, read once: a changed builder builds anew.
const std::string& builderSources() {
  static const std::string sources = readFile(toolScript("fixtures.py")) + '\0' + readFile(toolScript("bundlezip.py"));
  return sources;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<FixtureCache> FixtureCache::forArguments(const std::vector<std::string>& arguments) {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  if (!build || !*build || !isCachedCommand(arguments)) return std::nullopt;
  std::string key = builderSources();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 1) key += '\0' + arguments[i];
  }
  const std::string entry =
      std::string(build) + "/fixture-cache/" + std::to_string(std::hash<std::string>{}(key)) + "-" + arguments[0];
  return FixtureCache(arguments, entry);
}

void FixtureCache::buildEntry(const Builder& build) const {
  // A folder of its own for each builder: process ids do not tell them apart
  // (each real-folder test program runs as process 1 of a namespace).
  stdfs::create_directories(stdfs::path(entry_).parent_path());
  std::string pattern = entry_ + ".building-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  const std::string staging = pattern;
  try {
    std::vector<std::string> arguments = arguments_;
    arguments[1] = staging + "/files";
    std::string manifest = build(arguments);
    replaceAll(manifest, arguments[1], kRootMark);
    writeFile(staging + "/manifest.json", manifest);
  } catch (...) {
    stdfs::remove_all(staging);
    throw;
  }
  // Another test may have put the same catalogue in place first: that one stays.
  std::error_code renamed;
  stdfs::rename(staging, entry_, renamed);
  if (renamed) stdfs::remove_all(staging);
}

std::string FixtureCache::fill(const Builder& build) const {
  if (!stdfs::exists(entry_ + "/manifest.json")) buildEntry(build);
  const std::string folder = arguments_[1];
  stdfs::create_directories(folder);
  stdfs::copy(entry_ + "/files", folder, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
  std::string manifest = readFile(entry_ + "/manifest.json");
  replaceAll(manifest, kRootMark, absoluteFolder(folder));
  return manifest;
}

}  // namespace corvalynth::test
