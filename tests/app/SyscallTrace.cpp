/*
 * Reads a strace log into lines and answers order questions about it: which line first or last
 * holds a set of texts, and whether a named call returned 0 between two lines.
 * expectFlushedBeforeRenames builds on these to check that an install closes every unpacked file,
 * then completes a syncfs, then renames the staging folder, and syncs again afterwards. It also
 * checks that a syncfs falls between the package's rename and its ".meta" rename.
 */
#include "tests/app/SyscallTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace corvalynth::test {

namespace {

bool containsAll(const std::string& line, const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return line.find(text) != std::string::npos; });
}

// A call of `name` that ended with 0, on one line or as the resumed end of
// one cut by another thread's call.
bool succeeded(const std::string& line, const std::string& name) {
  const bool call = containsAll(line, {" " + name + "("}) || containsAll(line, {"<... " + name + " resumed>"});
  // The size check keeps compare in range for lines shorter than " = 0"; a failed call such as
  // "syncfs(3) = -1 EIO" does not match.
  return call && line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
}

}  // namespace

std::string sanitizerOptionsUnderTracer() {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Unset gives "detect_leaks=0"; "halt_on_error=1" gives "halt_on_error=1:detect_leaks=0".
  return std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0";
}

SyscallTrace SyscallTrace::read(const std::string& path) {
  SyscallTrace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) trace.lines.push_back(line);
  return trace;
}

std::size_t SyscallTrace::find(const std::vector<std::string>& texts, std::size_t from) const {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (containsAll(lines[i], texts)) return i;
  }
  return std::string::npos;
}

std::size_t SyscallTrace::findLast(const std::vector<std::string>& texts) const {
  // Counting down from size and reading i - 1 avoids wrapping below zero on an empty trace.
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (containsAll(lines[i - 1], texts)) return i - 1;
  }
  return std::string::npos;
}

bool SyscallTrace::succeededBetween(const std::string& name, std::size_t after, std::size_t before) const {
  // Both bounds are exclusive, and the size check lets callers pass npos or lines.size() as
  // `before`.
  for (std::size_t i = after + 1; i < before && i < lines.size(); ++i) {
    if (succeeded(lines[i], name)) return true;
  }
  return false;
}

void expectFlushedBeforeRenames(const SyscallTrace& trace, const std::string& bundle, const std::string& package) {
  ASSERT_FALSE(trace.lines.empty());
  const std::string staging = "/." + bundle + ".installing";
  // By paths, or by names in open folders.
  const std::size_t rename = std::min(trace.find({"rename", staging + "\"", "/" + bundle + "\""}),
                                      trace.find({"rename", "\"." + bundle + ".installing\"", "\"" + bundle + "\""}));
  ASSERT_NE(rename, std::string::npos) << "no rename of the staging folder";
  // The files are unpacked into a folder built at a name of its own, which
  // then takes the staging name.
  std::string unpackedIn = staging + "/";
  const std::size_t built = trace.find({"rename", "\"." + bundle + ".installing\"", "\".tmp-"});
  if (built != std::string::npos) {
    const std::string& line = trace.lines[built];
    // For a name such as ".tmp-42" in quotes, start skips the quote and the substring stops at the
    // closing one, giving "/.tmp-42/".
    const std::size_t start = line.find("\".tmp-") + 1;
    unpackedIn = "/" + line.substr(start, line.find('"', start) - start) + "/";
  }
  const std::size_t lastClose = trace.findLast({"close(", unpackedIn});
  ASSERT_NE(lastClose, std::string::npos);
  EXPECT_LT(lastClose, rename);
  EXPECT_TRUE(trace.succeededBetween("syncfs", lastClose, rename)) << "no flush between the unpacking and the rename";
  // The window runs to the trace's end, so any successful later syncfs counts.
  EXPECT_TRUE(trace.succeededBetween("syncfs", rename, trace.lines.size())) << "the renamed entry is never flushed";

  const std::size_t cached = trace.find({"rename", package + ".part\"", package + "\""});
  ASSERT_NE(cached, std::string::npos) << "no rename of the downloaded package";
  const std::size_t vouched = trace.find({"rename", package + ".meta\""});
  ASSERT_NE(vouched, std::string::npos) << "no side file of the downloaded package";
  EXPECT_TRUE(trace.succeededBetween("syncfs", cached, vouched)) << "the side file vouches for data not on the disk";
}

}  // namespace corvalynth::test
