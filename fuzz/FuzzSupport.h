#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Shared by the fuzz targets: each target defines LLVMFuzzerTestOneInput and
// is linked either with libFuzzer (clang) or with the replay driver of
// ReplayMain.cpp, which runs a corpus once (the test suite).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvalynth::fuzz {

// The folders of the process's sandbox: every system path of the program
// lies below `root` (CORVALYNTH_ROOT), and HOME is `home`. Made on the first
// call, in memory-backed temporary space when there is some, with logging
// switched off; removed when the process ends normally.
struct Sandbox {
  std::string base;
  std::string root;
  std::string home;
  std::string dataFolder;
};
const Sandbox& sandbox();

std::string bytesOf(const std::uint8_t* data, std::size_t size);
// Replaces the file with the bytes; aborts when it cannot (the sandbox is ours).
void writeFile(const std::string& path, const std::string& bytes);

// Ends the process with a message: an input broke a promise of the code.
[[noreturn]] void fail(const std::string& message);

}  // namespace corvalynth::fuzz
