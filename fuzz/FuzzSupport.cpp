/*
 * Builds one temporary sandbox per process, in /dev/shm when that is a folder and in /tmp
 * otherwise, then points CORVALYNTH_ROOT and HOME into it and reloads the program's paths.
 * sandbox() makes it on the first call and removes it at a normal exit. fail aborts, so the fuzzer
 * records the input as a crash.
 */
#include "fuzz/FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"

namespace corvalynth::fuzz {

namespace {

std::string makeBase() {
  struct stat info {};
  const char* folder = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(folder) + "/corvalynth-fuzz-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX of pattern in place with a unique name, so pattern
  // becomes the new folder's path.
  if (!::mkdtemp(pattern.data())) fail("cannot make the sandbox folder");
  return pattern;
}

Sandbox makeSandbox() {
  Sandbox s;
  s.base = makeBase();
  s.root = s.base + "/root";
  s.home = s.base + "/home";
  boost::filesystem::create_directories(s.root);
  boost::filesystem::create_directories(s.home);
  ::setenv("CORVALYNTH_ROOT", s.root.c_str(), 1);
  ::setenv("HOME", s.home.c_str(), 1);
  logLevel = 0;
  // Reloaded after the setenv calls, since dataFolder is read from paths() on the next line.
  detail::reloadPaths();
  s.dataFolder = paths().dataFolder;
  boost::filesystem::create_directories(s.dataFolder);
  return s;
}

}  // namespace

const Sandbox& sandbox() {
  static const Sandbox instance = makeSandbox();
  // The removal is registered once, after instance is built, so at exit it finds the constructed
  // base.
  static const bool cleanUp = [] {
    return std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(instance.base, ignored);
    }) == 0;
  }();
  (void)cleanUp;
  return instance;
}

std::string bytesOf(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write " + path);
}

void fail(const std::string& message) {
  std::fprintf(stderr, "fuzz target: %s\n", message.c_str());
  std::abort();
}

}  // namespace corvalynth::fuzz
