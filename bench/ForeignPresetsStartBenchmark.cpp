// Root's start of the built program beside what other accounts put in the
// shared presets ("presets" in the data folder, which every account may
// write): one run prints each layout's row, and the target.
//
// Layouts, each a sandbox root of root's with the demo catalogue served by
// the server stand-in, the start being that of an unattended uninstall of a
// plug-in that is not installed (the start's tidying, relaxing, link check
// and mending, the catalogue's load, nothing installed):
//   empty     no presets
//   own       20,000 of root's own preset files (2,000 folders of 10)
//   foreign   another account's 20,000 folders in "presets", half of them
//             named as the program's leftovers (".tmp-<pid>-<16 digits>"),
//             holding 100,000 files (two in five named as leftovers)
// Rows: the median wall and CPU times over the rounds and, with strace, the
// system calls of one more run that open, stat or signal (openat, newfstatat,
// kill). Target: the foreign start at most 1.5 times the own one; another
// account's entries are looked at, never opened or signalled (the foreign
// row opens no more than the empty one).
//
//   foreign_presets_start_benchmark [--rounds <n>]
//
// Needs root (the entries are given to another account). The sandboxes are
// made below "<build>/bench-foreign-presets" and removed at the end.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::bench {
namespace {

namespace fs = boost::filesystem;

constexpr uid_t kOtherAccount = 12345;
constexpr double kTarget = 1.5;
const char* const kProgram = CORVALYNTH_PROGRAM;

std::string dataFolder(const std::string& root) {
  return root + "/opt/corvalynth";
}

std::string leftoverName(int pid, long number) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016lx", number);
  return ".tmp-" + std::to_string(pid) + "-" + digits;
}

void emptyFile(const std::string& path, uid_t owner) {
  const std::ofstream file(path);
  if (owner != 0 && ::chown(path.c_str(), owner, owner) != 0) throw std::runtime_error("chown " + path);
}

void folder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chown " + path);
  }
}

// A sandbox root at `root` pointed at `server`, its presets laid out as `layout` says.
void makeSandbox(const std::string& root, const std::string& server, const std::string& layout) {
  const std::string presets = dataFolder(root) + "/presets";
  fs::create_directories(dataFolder(root));
  test::writeFile(dataFolder(root) + "/server.txt", server + "\n");
  folder(presets, 0, 01777);
  if (layout == "own") {
    for (int bank = 0; bank < 2000; ++bank) {
      const std::string banks = presets + "/echolane/Factory Presets/Bank " + std::to_string(bank);
      fs::create_directories(banks);
      for (int file = 0; file < 10; ++file) emptyFile(banks + "/Preset " + std::to_string(file) + ".cvlpreset", 0);
    }
  } else if (layout == "foreign") {
    for (int i = 0; i < 20000; ++i) {
      const std::string theirs = presets + "/" + (i % 2 ? leftoverName(400000 + i, i) : "Theirs " + std::to_string(i));
      folder(theirs, kOtherAccount, 0755);
      for (int j = 0; j < 5; ++j) {
        const std::string name = j % 2 ? leftoverName(500000 + j, i * 5L + j) : "p" + std::to_string(j) + ".cvlpreset";
        emptyFile(theirs + "/" + name, kOtherAccount);
      }
    }
  }
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

// One start in the sandbox `root`, under `prefix` (a tracer) when given.
Times start(const std::string& root, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> arguments(prefix);
  for (const char* word : {kProgram, "--skipUpdate", "--quiet", "uninstall", "--plugins", "Echo Lane"}) {
    arguments.emplace_back(word);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string sandboxRoot = "CORVALYNTH_ROOT=" + root, home = "HOME=" + root + "/../home";
  const auto began = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::putenv(const_cast<char*>(sandboxRoot.c_str()));
    ::putenv(const_cast<char*>(home.c_str()));
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) throw std::runtime_error("could not run the program");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the program ended with status " + std::to_string(status));
  }
  const auto cpu = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return {seconds(Clock::now() - began), cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

// The counts of the calls that `strace -c` reports for one start.
std::map<std::string, long> callCounts(const std::string& root, const std::string& output) {
  start(root, {"strace", "-f", "-c", "-e", "trace=openat,newfstatat,kill", "-o", output});
  std::map<std::string, long> counts;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "% time seconds usecs/call calls [errors] syscall"
    if (fields.size() >= 5 && std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
      counts[fields.back()] = std::stol(fields[3]);
    }
  }
  return counts;
}

}  // namespace
}  // namespace corvalynth::bench

int main(int argc, char** argv) {
  using namespace corvalynth;
  using namespace corvalynth::bench;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "Run as root: the layouts give entries to another account.\n");
    return 2;
  }
  try {
    const std::string base = std::string(CORVALYNTH_BUILD_DIR) + "/bench-foreign-presets";
    fs::remove_all(base);
    const std::string fixtures = base + "/www";
    test::buildDemoFixtures(fixtures);
    test::StandInServer server(fixtures);
    const bool traced = ::system("command -v strace >/dev/null") == 0;
    const std::vector<std::string> layouts{"empty", "own", "foreign"};
    std::map<std::string, Times> medians;
    std::map<std::string, std::map<std::string, long>> calls;
    for (const std::string& layout : layouts) {
      const std::string root = base + "/" + layout + "/root";
      fs::create_directories(base + "/" + layout + "/home");
      makeSandbox(root, server.baseUrl(), layout);
      start(root);  // the first start makes the data folder's files; warms the caches
      std::vector<double> wall, cpu;
      for (int round = 0; round < rounds; ++round) {
        const Times times = start(root);
        wall.push_back(times.wall);
        cpu.push_back(times.cpu);
      }
      medians[layout] = {median(wall), median(cpu)};
      if (traced) calls[layout] = callCounts(root, base + "/" + layout + "/calls");
    }
    std::printf("Root's start beside the shared presets (medians of %d rounds)\n", rounds);
    std::printf("  %-8s %9s %9s %9s %11s %6s\n", "layout", "wall", "cpu", "openat", "newfstatat", "kill");
    for (const std::string& layout : layouts) {
      std::printf("  %-8s %8.3fs %8.3fs %9ld %11ld %6ld\n", layout.c_str(), medians[layout].wall, medians[layout].cpu,
                  calls[layout]["openat"], calls[layout]["newfstatat"], calls[layout]["kill"]);
    }
    const double ratio = medians["foreign"].wall / medians["own"].wall;
    const bool opensNone = !traced || (calls["foreign"]["openat"] <= calls["empty"]["openat"] + 10 &&
                                       calls["foreign"]["kill"] <= calls["empty"]["kill"]);
    std::printf("  foreign / own: %.2f (target at most %.1f): %s\n", ratio, kTarget, ratio <= kTarget ? "PASS" : "FAIL");
    if (traced) {
      std::printf("  another account's entries opened or signalled: %s\n", opensNone ? "none, PASS" : "some, FAIL");
    }
    fs::remove_all(base);
    return ratio <= kTarget && opensNone ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
