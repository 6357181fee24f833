// The built installer program on a private X server, against the stand-in
// server, with 20 and then 500 plug-ins (the configuration written, so every
// start goes straight to the main list; the first start fills the download
// cache, the later ones use the cached index). Prints each window figure
// beside its target:
//   - launch to the first frame of the main list: from starting the program
//     to the label map naming the first tile (the map is written right after
//     the update pass whose pixels are then painted);
//   - the idle cost with the main list open (the usage tester and the task
//     queues running as always): processor time from /proc/<pid>/stat as a
//     share of one core, and context switches of all threads per second
//     (voluntary and involuntary, /proc/<pid>/task/*/status), also by thread;
//   - memory: the program's resident and anonymous memory with the list
//     shown, and its growth per plug-in from 20 to 500;
//   - wheel scrolling of 500 tiles and window memory per tile: ui_benchmark's
//     frame times on the headless window (frames are painted in-process there
//     and can be timed) and its heap with 20 and 500 tiles after it has
//     scrolled through the list, so that every tile has painted once.
// Times depend on the machine's load, which is printed; context switches and
// memory hardly do.
//
//   window_benchmark [--idle-seconds <n>] [--launches <n>] [--plugins <n>]
// (--plugins: only that one count, without the comparison per tile)

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "repository/Configuration.h"
#include "tests/app/ProgramRunner.h"
#include "tests/app/ProgramWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

// The core and `count` plug-ins: every tenth a content bank, every seventh
// free, the others in two formats; one stable release.
std::string catalogue(int count) {
  std::ostringstream json;
  json << R"({"plugins": [{"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]})";
  for (int i = 1; i <= count; ++i) {
    const bool bank = i % 10 == 0;
    json << R"(, {"id": "plugin)" << i << R"(", "displayName": "Plugin )" << i << R"(", "fileName": "Plugin)" << i
         << R"(", "tagLine": "The tag line of plug-in )" << i << R"(.", "formats": )"
         << (bank ? R"(["bank"])" : R"(["au", "vst3"])") << (i % 7 == 0 ? R"(, "free": true)" : "") << "}";
  }
  json << R"(], "releases": [{"version": "1.0.0", "notes": "First release."}], "installer": {"version": "2.3.0"}})";
  return json.str();
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// User plus system time of the process, in seconds.
double processorSeconds(int pid) {
  const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A number after "key:" in a /proc status text; 0 when missing.
long statusValue(const std::string& status, const std::string& key) {
  const std::size_t at = status.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + key.size() + 2);
}

// Context switches (voluntary and involuntary) by thread id, with names.
struct ThreadSwitches {
  std::string name;
  long switches = 0;
};
std::map<int, ThreadSwitches> contextSwitches(int pid) {
  std::map<int, ThreadSwitches> threads;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string status = readText(folder + "/" + entry->d_name + "/status");
      ThreadSwitches& thread = threads[std::atoi(entry->d_name)];
      const std::size_t name = status.find("Name:\t");
      if (name != std::string::npos) thread.name = status.substr(name + 6, status.find('\n', name) - name - 6);
      thread.switches = statusValue(status, "voluntary_ctxt_switches") +
                        statusValue(status, "nonvoluntary_ctxt_switches");
    }
    ::closedir(tasks);
  }
  return threads;
}

long total(const std::map<int, ThreadSwitches>& threads) {
  long sum = 0;
  for (const auto& [id, thread] : threads) sum += thread.switches;
  return sum;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct IdleFigures {
  double seconds = 0;
  double coreShare = 0;  // processor time per second of wall time
  double switchesPerSecond = 0;
  std::vector<std::string> threads;  // "name: n/s" for threads that switched
};

IdleFigures measureIdle(int pid, double idleSeconds) {
  IdleFigures figures;
  const auto before = contextSwitches(pid);
  const double cpuBefore = processorSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  figures.seconds = seconds(Clock::now() - start);
  const auto after = contextSwitches(pid);
  figures.coreShare = (processorSeconds(pid) - cpuBefore) / figures.seconds;
  figures.switchesPerSecond = static_cast<double>(total(after) - total(before)) / figures.seconds;
  for (const auto& [id, thread] : after) {
    const auto old = before.find(id);
    const long switches = thread.switches - (old != before.end() ? old->second.switches : 0);
    if (switches == 0) continue;
    char line[128];
    std::snprintf(line, sizeof line, "%s %.2f/s", thread.name.c_str(), static_cast<double>(switches) / figures.seconds);
    figures.threads.push_back(line);
  }
  return figures;
}

struct Run {
  int plugins = 0;
  double coldMs = -1;
  std::vector<double> warmMs;
  IdleFigures idle;
  long anonKbAfter = 0;  // anonymous resident memory with the list shown
  long rssKbAfter = 0;
};

long anonymousKb(int pid) {
  return statusValue(readText("/proc/" + std::to_string(pid) + "/status"), "RssAnon");
}

long residentKb(int pid) {
  return statusValue(readText("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

std::optional<Run> measure(int plugins, int launches, double idleSeconds) {
  Run run;
  run.plugins = plugins;
  test::InstallerSandbox sandbox(catalogue(plugins));
  Configuration configuration;
  configuration.configured = true;
  configuration.save(sandbox.dataFolder() + "corvaLynth.conf");
  const std::string firstTile = "Plugin 1";
  for (int i = 0; i < launches; ++i) {
    const auto begin = Clock::now();
    test::ProgramWindow window(sandbox, {"--skipUpdate"});
    if (!waitUntil([&] { return !window.find("label", firstTile).empty(); }, std::chrono::seconds(120))) {
      std::fprintf(stderr, "the main list with %d plug-ins did not come up\n%s\n", plugins,
                   window.diagnostics().c_str());
      return std::nullopt;
    }
    const double ms = seconds(Clock::now() - begin) * 1000;
    if (i == 0) {
      run.coldMs = ms;
    } else {
      run.warmMs.push_back(ms);
    }
    if (i + 1 == launches) {
      std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up work settles
      run.idle = measureIdle(window.pid(), idleSeconds);
      run.anonKbAfter = anonymousKb(window.pid());
      run.rssKbAfter = residentKb(window.pid());
    }
    if (window.close() != 0) std::fprintf(stderr, "the program did not end cleanly\n");
  }
  return run;
}

void printRun(const Run& run, double launchTargetMs) {
  const double warm = run.warmMs.empty() ? run.coldMs : median(run.warmMs);
  std::printf("launch -> first frame of the main list, %d plug-ins: %.0f ms (median of %zu, cached index; first start "
              "%.0f ms) | target <= %.0f ms\n",
              run.plugins, warm, run.warmMs.size(), run.coldMs, launchTargetMs);
  std::printf("idle, main list open, %d plug-ins, %.0f s: %.3f %% of a core, %.2f wake-ups/s | target <= 0.2 %%, "
              "<= 2/s\n",
              run.plugins, run.idle.seconds, run.idle.coreShare * 100, run.idle.switchesPerSecond);
  std::string threads;
  for (const std::string& thread : run.idle.threads) threads += (threads.empty() ? "" : ", ") + thread;
  std::printf("    by thread: %s\n", threads.empty() ? "none" : threads.c_str());
  std::printf("memory, %d plug-ins, list shown: %.1f MB resident, %.1f MB anonymous\n", run.plugins,
              run.rssKbAfter / 1024.0, run.anonKbAfter / 1024.0);
}

std::string loadAverage() {
  std::string text = readText("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

int run(int launches, double idleSeconds, int only) {
  std::printf("load average at the start: %s (%ld processors)\n", loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  test::VirtualDisplay display;
  if (only > 0) {
    const auto one = measure(only, launches, idleSeconds);
    if (!one) return 1;
    printRun(*one, only <= 20 ? 400 : 600);
    return 0;
  }
  const auto small = measure(20, launches, idleSeconds);
  if (!small) return 1;
  printRun(*small, 400);
  const auto large = measure(500, launches, idleSeconds);
  if (!large) return 1;
  printRun(*large, 600);
  const double perTileKb = static_cast<double>(large->anonKbAfter - small->anonKbAfter) / (500 - 20);
  std::printf("program memory per tile (anonymous resident, 20 -> 500 plug-ins): %.1f KB\n", perTileKb);

  // Wheel scrolling, timed in-process on the headless window, and the heap
  // with 20 and 500 tiles after each has painted every tile once.
  const std::string ui = std::string(CORVALYNTH_BUILD_DIR) + "/bench/ui_benchmark";
  long heapKb[2] = {0, 0};
  const int counts[2] = {20, 500};
  for (int i = 0; i < 2; ++i) {
    std::string output;
    if (test::runProgram({ui, "--plugins", std::to_string(counts[i]), "--starts", "1", "--repaints", "2"}, &output) != 0) {
      std::fprintf(stderr, "ui_benchmark failed:\n%s\n", output.c_str());
      return 1;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (counts[i] == 500 && line.find("wheel scrolling") != std::string::npos) std::printf("%s\n", line.c_str());
      const std::size_t heap = line.find("after scrolling through: ");
      if (heap != std::string::npos) heapKb[i] = std::atol(line.c_str() + heap + 25);
    }
  }
  std::printf("window memory per tile (heap, every tile painted, 20 -> 500 tiles): %.1f KB | target <= 60 KB\n",
              static_cast<double>(heapKb[1] - heapKb[0]) / (500 - 20));
  std::printf("load average at the end: %s\n", loadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  int launches = 4;
  double idleSeconds = 30;
  int only = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--launches") == 0) launches = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--plugins") == 0) only = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  setenv("CORVALYNTH_BUILD_DIR", CORVALYNTH_BUILD_DIR, 0);
  return corvalynth::run(launches, idleSeconds, only);
}
