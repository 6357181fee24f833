// An unattended install of a catalogue of plug-ins (each with AU, VST3 and
// presets) by the built program from the server stand-in, against the same
// packages fetched with curl and unpacked with unzip into the same folders.
// Alternating, several rounds; each round has a cold run (empty download
// cache) and a warm run (the second run, whose packages must all be answered
// 304). Prints the median time ratios (ours / curl+unzip) and the program's
// peak resident memory.
//
//   unattended_install_benchmark [--plugins <n>] [--megabytes <total>] [--rounds <n>]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

extern char** environ;

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using bench::Clock;
using bench::median;
using bench::seconds;

std::string pluginName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "Bench%02d", index);
  return name;
}

std::string catalogue(int plugins, std::uint64_t resourceBytes) {
  std::string json = R"({"plugins": [{"id": "core", "displayName": "Driftcell"})";
  for (int i = 0; i < plugins; ++i) {
    json += R"(, {"id": ")" + pluginName(i) + R"(", "displayName": ")" + pluginName(i) +
            R"(", "formats": ["au", "vst3"], "presets": true, "resourceBytes": )" + std::to_string(resourceBytes) + "}";
  }
  return json + R"(], "releases": [{"version": "1.0.0", "notes": "Benchmark."}], "installer": {"version": "2.3.0"}})";
}

struct Run {
  double seconds = 0;
  double peakMegabytes = 0;
};

// Runs a program to its end; its time and peak resident memory.
Run runMeasured(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start " + arguments.front());
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  Run run{seconds(Clock::now() - start), static_cast<double>(usage.ru_maxrss) / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments.front() + " failed with status " + std::to_string(status));
  }
  return run;
}

class Bench {
 public:
  Bench(int plugins, std::uint64_t totalBytes) : plugins_(plugins), www_(root_.base() + "/www") {
    // Two bundles of one resource file each per package.
    resourceBytes_ = totalBytes / static_cast<std::uint64_t>(plugins) / 2;
    test::buildFixtures(www_, catalogue(plugins, resourceBytes_));
    server_ = std::make_unique<test::StandInServer>(www_);
    for (int i = 0; i < plugins; ++i) pluginList_ += (i ? ", " : "") + pluginName(i);
    packageBytes_ = 0;
    for (fs::directory_iterator it(www_ + "/files/releases"), end; it != end; ++it) {
      if (it->path().extension() == ".zip") packageBytes_ += fs::file_size(it->path());
    }
  }

  std::uint64_t packageBytes() const { return packageBytes_; }

  // Every plug-in's AU and VST3 bundle with its whole resource file, and its presets.
  void checkInstalled(const std::string& root) const {
    const std::string audio = root + "/Library/Audio/Plug-Ins";
    const std::string presets = root + "/Library/Application Support/Corvalynth/presets/";
    for (int i = 0; i < plugins_; ++i) {
      const std::string name = pluginName(i);
      for (const std::string& bundle :
           {audio + "/Components/" + name + ".component", audio + "/VST3/Corvalynth/" + name + ".vst3"}) {
        const std::string resource = bundle + "/Contents/Resources/Skin.bin";
        boost::system::error_code error;
        if (fs::file_size(resource, error) != resourceBytes_ || error) {
          throw std::runtime_error("not installed: " + resource);
        }
      }
      const std::string preset = presets + name + "/Factory Presets/Init.cvlpreset";
      if (!fs::exists(preset)) throw std::runtime_error("not installed: " + preset);
    }
  }

  // A fresh sandbox root for one side of a round.
  std::string freshRoot(const std::string& name) {
    const std::string root = root_.base() + "/" + name;
    fs::remove_all(root);
    fs::create_directories(root + "/Library/Application Support/Corvalynth");
    test::writeFile(root + "/Library/Application Support/Corvalynth/server.txt", server_->baseUrl() + "\n");
    return root;
  }

  Run ours(const std::string& root, const std::string& program) {
    setenv("CORVALYNTH_ROOT", root.c_str(), 1);
    return runMeasured({program, "--skipUpdate", "--quiet", "install", "--plugins", pluginList_, "--auPath",
                        root + "/Library/Audio/Plug-Ins/Components"});
  }

  // The same packages with curl, unpacked with unzip into the same folders.
  Run curlAndUnzip(const std::string& root) {
    const std::string script = R"(set -e
root=$1; base=$2; shift 2
downloads="$root/downloads"; mkdir -p "$downloads"
au="$root/Library/Audio/Plug-Ins/Components"; vst3="$root/Library/Audio/Plug-Ins/VST3/Corvalynth"
data="$root/Library/Application Support/Corvalynth"
mkdir -p "$au" "$vst3" "$data"
curl --silent --show-error --fail -o "$downloads/core.zip" "$base/files/releases/Driftcell-1.0.0.zip"
unzip -q -o "$downloads/core.zip" -d "$data"
for name in "$@"; do
  curl --silent --show-error --fail -o "$downloads/$name.zip" "$base/files/releases/$name-1.0.0.zip"
  curl --silent --show-error --fail -o "$downloads/$name-Presets.zip" "$base/files/releases/$name-Presets-1.0.0.zip"
  unzip -q -o "$downloads/$name.zip" "$name.component/*" -d "$au"
  unzip -q -o "$downloads/$name.zip" "$name.vst3/*" -d "$vst3"
  mkdir -p "$data/presets/$name/Factory Presets"
  unzip -q -o "$downloads/$name-Presets.zip" -d "$data/presets/$name/Factory Presets"
done
)";
    std::vector<std::string> command{"/bin/sh", "-c", script, "sh", root, server_->baseUrl()};
    for (int i = 0; i < plugins_; ++i) command.push_back(pluginName(i));
    return runMeasured(command);
  }

  struct PackageRequests {
    std::size_t answered304 = 0;
    std::size_t withBody = 0;
  };

  // The package requests since the log was last cleared.
  PackageRequests packageRequests() const {
    PackageRequests counts;
    for (const test::RequestRecord& request : server_->requests()) {
      if (request.path.rfind("files/releases/", 0) != 0 || request.path == "files/releases/index.json") continue;
      ++(request.status == 304 ? counts.answered304 : counts.withBody);
    }
    return counts;
  }

  void clearRequests() { server_->clearRequests(); }

 private:
  test::TempRoot root_;
  int plugins_;
  std::string www_;
  std::unique_ptr<test::StandInServer> server_;
  std::string pluginList_;
  std::uint64_t packageBytes_ = 0;
  std::uint64_t resourceBytes_ = 0;
};

int benchmark(int plugins, std::uint64_t megabytes, int rounds) {
  const std::string program = CORVALYNTH_PROGRAM;
  Bench bench(plugins, megabytes * 1000 * 1000);
  std::printf("Catalogue: %d plug-ins with AU, VST3 and presets, %.1f MB of packages; %d rounds\n", plugins,
              static_cast<double>(bench.packageBytes()) / 1e6, rounds);
  std::vector<double> coldRatios, warmRatios;
  double peak = 0;
  Bench::PackageRequests warmRequests;
  for (int round = 0; round < rounds; ++round) {
    Run cold, warm, reference;
    const auto runOurs = [&] {
      const std::string root = bench.freshRoot("ours");
      bench.clearRequests();
      cold = bench.ours(root, program);
      bench.checkInstalled(root);
      bench.clearRequests();
      warm = bench.ours(root, program);
      bench.checkInstalled(root);
      const Bench::PackageRequests requests = bench.packageRequests();
      warmRequests.answered304 += requests.answered304;
      warmRequests.withBody += requests.withBody;
    };
    const auto runReference = [&] {
      const std::string root = bench.freshRoot("reference");
      reference = bench.curlAndUnzip(root);
      bench.checkInstalled(root);
    };
    if (round % 2 == 0) {
      runOurs();
      runReference();
    } else {
      runReference();
      runOurs();
    }
    coldRatios.push_back(cold.seconds / reference.seconds);
    warmRatios.push_back(warm.seconds / reference.seconds);
    peak = std::max({peak, cold.peakMegabytes, warm.peakMegabytes});
    std::printf("round %d: ours cold %.2f s, warm %.2f s; curl+unzip %.2f s; peak %.1f MB\n", round + 1,
                cold.seconds, warm.seconds, reference.seconds, std::max(cold.peakMegabytes, warm.peakMegabytes));
  }
  std::printf("median ratio cold (ours / curl+unzip): %.2f\n", median(coldRatios));
  std::printf("median ratio warm (ours / curl+unzip): %.2f\n", median(warmRatios));
  std::printf("warm runs: %zu package requests answered 304, %zu with a body\n", warmRequests.answered304,
              warmRequests.withBody);
  std::printf("peak resident memory of the program: %.1f MB\n", peak);
  return 0;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  int plugins = 20;
  std::uint64_t megabytes = 300;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--plugins") == 0) plugins = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    return corvalynth::benchmark(plugins, megabytes, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
