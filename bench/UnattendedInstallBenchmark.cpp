// Unattended installs of catalogues of plug-ins (each with VST2, VST3 and
// presets) by the built program from the server stand-in, against peers that
// fetch the same packages with curl and unpack them into the same folders.
// Alternating, several rounds; prints medians of the time ratios (ours /
// peer) beside their targets, the program's peak resident memory and
// descriptors, and the machine's load while it ran.
//
// Cases, all by default:
//   large  three plug-ins with 320 MB (deflated) packages, cold, against the
//          packages fetched one at a time, each by one curl process and then
//          unpacked by one process: Python's zipfile and Info-ZIP's unzip
//   small  200 small plug-ins: cold, against one curl process that fetches
//          every package over one connection and one Python zipfile process
//          that unpacks them all (target: at most 0.7 of its time); and the
//          warm rerun (every package answered 304), against that curl
//          process's conditional requests alone (target: at most twice)
//   scale  10, 200 and 1,000 small plug-ins, the last under a limit of 256
//          open files: peak descriptors and resident memory
//
//   unattended_install_benchmark [--cases large,small,scale] [--rounds <n>]
//   unattended_install_benchmark --plugins <n> [--megabytes <total>] [--rounds <n>]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "foundation/files/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

// The program's default folders inside a sandbox root.
std::string dataFolder(const std::string& root) {
  return root + folders::kSystemSupport + folders::kDataFolderName;
}
std::string vst2Folder(const std::string& root) {
  return root + pluginFolderDefault("vst2").folder;
}
std::string vst3Folder(const std::string& root) {
  return root + pluginFolderDefault("vst3").folder;
}

namespace fs = boost::filesystem;
using bench::Clock;
using bench::median;
using bench::seconds;

// The fixtures' default: each bundle's resource is 2,048 random bytes.
constexpr std::uint64_t kSmallResourceBytes = 2048;

std::string pluginName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "Bench%02d", index);
  return name;
}

std::string catalogue(int plugins, std::uint64_t resourceBytes) {
  std::string json = R"({"plugins": [{"id": "core", "displayName": "Driftcell"})";
  for (int i = 0; i < plugins; ++i) {
    json += R"(, {"id": ")" + pluginName(i) + R"(", "displayName": ")" + pluginName(i) +
            R"(", "formats": ["vst2", "vst3"], "presets": true, "resourceBytes": )" + std::to_string(resourceBytes) +
            "}";
  }
  return json + R"(], "releases": [{"version": "1.0.0", "notes": "Benchmark."}], "installer": {"version": "2.3.0"}})";
}

struct Run {
  double seconds = 0;
  double peakMegabytes = 0;
  std::size_t peakDescriptors = 0;
};

std::size_t openDescriptors(pid_t pid) {
  boost::system::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

// Runs a program to its end, with at most `fileLimit` open files when it is
// not 0; its time, peak resident memory and peak open descriptors (sampled).
Run runMeasured(const std::vector<std::string>& arguments, rlim_t fileLimit = 0) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Each run starts with no dirty pages of the one before, whose writeback
  // would otherwise throttle this one's writes.
  sync();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("could not start " + arguments.front());
  if (pid == 0) {
    if (fileLimit) {
      const rlimit limit{fileLimit, fileLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::atomic<bool> ended{false};
  std::size_t peakDescriptors = 0;
  std::thread sampler([&] {
    while (!ended) {
      peakDescriptors = std::max(peakDescriptors, openDescriptors(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  ended = true;
  sampler.join();
  if (waited < 0) throw std::runtime_error("wait4 failed");
  Run run{seconds(Clock::now() - start), static_cast<double>(usage.ru_maxrss) / 1024.0, peakDescriptors};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments.front() + " failed with status " + std::to_string(status));
  }
  return run;
}

// The one-minute load average of the machine.
double loadAverage() {
  double load = -1;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1;
    std::fclose(file);
  }
  return load;
}

// The reference's way of unpacking one package: "unzip" or "zipfile".
enum class Unpacker { unzip, zipfile };

const char* unpackerName(Unpacker unpacker) {
  return unpacker == Unpacker::unzip ? "curl+unzip" : "curl+zipfile";
}

class Bench {
 public:
  Bench(int plugins, std::uint64_t resourceBytes)
      : plugins_(plugins), www_(root_.base() + "/www"), resourceBytes_(resourceBytes) {
    test::buildFixtures(www_, catalogue(plugins, resourceBytes_));
    // The server serves every round; it still stops when this process ends.
    test::StandInServer::Options options;
    options.lifetime = std::chrono::hours(24);
    server_ = std::make_unique<test::StandInServer>(www_, options);
    for (int i = 0; i < plugins; ++i) pluginList_ += (i ? ", " : "") + pluginName(i);
    for (fs::directory_iterator it(www_ + "/files/releases"), end; it != end; ++it) {
      if (it->path().extension() == ".zip") packageBytes_ += fs::file_size(it->path());
    }
  }

  int plugins() const { return plugins_; }
  std::uint64_t packageBytes() const { return packageBytes_; }

  // Every plug-in's VST2 and VST3 bundle with its whole resource file, and its presets.
  void checkInstalled(const std::string& root) const {
    const std::string presets = dataFolder(root) + "/presets/";
    for (int i = 0; i < plugins_; ++i) {
      const std::string name = pluginName(i);
      for (const std::string& bundle :
           {vst2Folder(root) + "/" + name + ".vst", vst3Folder(root) + "/" + name + ".vst3"}) {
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
    fs::create_directories(dataFolder(root));
    test::writeFile(dataFolder(root) + "/server.txt", server_->baseUrl() + "\n");
    return root;
  }

  Run ours(const std::string& root, const std::string& program, rlim_t fileLimit = 0) {
    setenv("CORVALYNTH_ROOT", root.c_str(), 1);
    return runMeasured(
        {program, "--skipUpdate", "--quiet", "install", "--plugins", pluginList_, "--vst2Path", vst2Folder(root)},
        fileLimit);
  }

  // The same packages, one after the other: one curl process fetches a
  // package, then one process unpacks it into the same folders.
  Run reference(const std::string& root, Unpacker unpacker) {
    const std::string script = std::string(R"(set -e
root=$1; base=$2; python=$3; vst2=$4; vst3=$5; data=$6; shift 6
downloads="$root/downloads"; mkdir -p "$downloads"
mkdir -p "$vst2" "$vst3" "$data"
)") +
                               (unpacker == Unpacker::unzip ? R"(
unpack() { zip=$1; shift; while [ $# -gt 0 ]; do unzip -q -o "$zip" ${1:+"$1*"} -d "$2"; shift 2; done; }
)"
                                                            : R"(
unpack() { "$python" -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    names = archive.namelist()
    for prefix, target in zip(sys.argv[2::2], sys.argv[3::2]):
        archive.extractall(target, [name for name in names if name.startswith(prefix)])
' "$@"; }
)") + R"(
fetch() { curl --silent --show-error --fail -o "$downloads/$1" "$base/files/releases/$1"; }
fetch Driftcell-1.0.0.zip
unpack "$downloads/Driftcell-1.0.0.zip" "" "$data"
for name in "$@"; do
  fetch "$name-1.0.0.zip"
  unpack "$downloads/$name-1.0.0.zip" "$name.vst/" "$vst2" "$name.vst3/" "$vst3"
  fetch "$name-Presets-1.0.0.zip"
  mkdir -p "$data/presets/$name/Factory Presets"
  unpack "$downloads/$name-Presets-1.0.0.zip" "" "$data/presets/$name/Factory Presets"
done
)";
    std::vector<std::string> command{"/bin/sh",
                                     "-c",
                                     script,
                                     "sh",
                                     root,
                                     server_->baseUrl(),
                                     test::pythonInterpreter(),
                                     vst2Folder(root),
                                     vst3Folder(root),
                                     dataFolder(root)};
    for (int i = 0; i < plugins_; ++i) command.push_back(pluginName(i));
    return runMeasured(command);
  }

  // The peer of the small case: one curl process fetches every package over
  // one connection (keeping each ETag), then one Python process unpacks
  // them all into the same folders.
  Run batchPeer(const std::string& root) {
    const std::string script = R"(set -e
root=$1; base=$2; python=$3; vst2=$4; vst3=$5; data=$6; shift 6
downloads="$root/downloads"; mkdir -p "$downloads"
mkdir -p "$vst2" "$vst3" "$data"
config="$root/fetch.curl"; : > "$config"
for package in Driftcell-1.0.0.zip $(for name in "$@"; do echo "$name-1.0.0.zip $name-Presets-1.0.0.zip"; done); do
  [ -s "$config" ] && echo next >> "$config"
  printf 'url = "%s"\noutput = "%s"\netag-save = "%s"\n' \
    "$base/files/releases/$package" "$downloads/$package" "$downloads/$package.etag" >> "$config"
done
curl --silent --show-error --fail --config "$config"
"$python" -c '
import os, sys, zipfile
root, vst2, vst3, data, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
downloads = root + "/downloads"
def unpack(package, *prefixes_and_targets):
    with zipfile.ZipFile(os.path.join(downloads, package)) as archive:
        members = archive.namelist()
        for prefix, target in zip(prefixes_and_targets[::2], prefixes_and_targets[1::2]):
            archive.extractall(target, [name for name in members if name.startswith(prefix)])
unpack("Driftcell-1.0.0.zip", "", data)
for name in names:
    unpack(name + "-1.0.0.zip", name + ".vst/", vst2, name + ".vst3/", vst3)
    presets = data + "/presets/" + name + "/Factory Presets"
    os.makedirs(presets, exist_ok=True)
    unpack(name + "-Presets-1.0.0.zip", "", presets)
' "$root" "$vst2" "$vst3" "$data" "$@"
)";
    std::vector<std::string> command{"/bin/sh", "-c",       script,           "sh",           root, server_->baseUrl(),
                                     test::pythonInterpreter(), vst2Folder(root), vst3Folder(root), dataFolder(root)};
    for (int i = 0; i < plugins_; ++i) command.push_back(pluginName(i));
    return runMeasured(command);
  }

  // The warm peer: the conditional requests of every package alone, by one
  // curl process over one connection, with the ETags the batch peer kept.
  Run conditionalRequests(const std::string& root) {
    const std::string script = R"(set -e
root=$1; base=$2; shift 2
downloads="$root/downloads"; config="$root/check.curl"; : > "$config"
for package in Driftcell-1.0.0.zip $(for name in "$@"; do echo "$name-1.0.0.zip $name-Presets-1.0.0.zip"; done); do
  [ -s "$config" ] && echo next >> "$config"
  printf 'url = "%s"\noutput = "%s"\netag-compare = "%s"\n' \
    "$base/files/releases/$package" "$downloads/$package" "$downloads/$package.etag" >> "$config"
done
curl --silent --show-error --fail --config "$config"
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

// Ours against both references, alternating the order from round to round.
void compare(Bench& bench, int rounds, bool warm) {
  const std::string program = CORVALYNTH_PROGRAM;
  std::printf("Catalogue: %d plug-ins with AU, VST3 and presets, %.1f MB of packages; %d rounds\n", bench.plugins(),
              static_cast<double>(bench.packageBytes()) / 1e6, rounds);
  const Unpacker unpackers[] = {Unpacker::zipfile, Unpacker::unzip};
  std::vector<double> coldRatios[2], warmRatios[2];
  Run peak;
  Bench::PackageRequests warmRequests;
  for (int round = 0; round < rounds; ++round) {
    Run cold, second, references[2];
    const auto runOurs = [&] {
      const std::string root = bench.freshRoot("ours");
      cold = bench.ours(root, program);
      bench.checkInstalled(root);
      if (!warm) return;
      bench.clearRequests();
      second = bench.ours(root, program);
      bench.checkInstalled(root);
      const Bench::PackageRequests requests = bench.packageRequests();
      warmRequests.answered304 += requests.answered304;
      warmRequests.withBody += requests.withBody;
    };
    const auto runReferences = [&] {
      for (int i = 0; i < 2; ++i) {
        const std::string root = bench.freshRoot("reference");
        references[i] = bench.reference(root, unpackers[i]);
        bench.checkInstalled(root);
      }
    };
    if (round % 2 == 0) {
      runOurs();
      runReferences();
    } else {
      runReferences();
      runOurs();
    }
    for (int i = 0; i < 2; ++i) {
      coldRatios[i].push_back(cold.seconds / references[i].seconds);
      if (warm) warmRatios[i].push_back(second.seconds / references[i].seconds);
    }
    peak.peakMegabytes = std::max({peak.peakMegabytes, cold.peakMegabytes, second.peakMegabytes});
    peak.peakDescriptors = std::max({peak.peakDescriptors, cold.peakDescriptors, second.peakDescriptors});
    std::printf("round %d: ours cold %.2f s", round + 1, cold.seconds);
    if (warm) std::printf(", warm %.2f s", second.seconds);
    std::printf("; %s %.2f s; %s %.2f s\n", unpackerName(unpackers[0]), references[0].seconds,
                unpackerName(unpackers[1]), references[1].seconds);
  }
  for (int i = 0; i < 2; ++i) {
    std::printf("median ratio cold (ours / %s): %.2f\n", unpackerName(unpackers[i]), median(coldRatios[i]));
    if (warm) std::printf("median ratio warm (ours / %s): %.2f\n", unpackerName(unpackers[i]), median(warmRatios[i]));
  }
  if (warm) {
    std::printf("warm runs: %zu package requests answered 304, %zu with a body\n", warmRequests.answered304,
                warmRequests.withBody);
  }
  std::printf("program peaks: %.1f MB resident, %zu open descriptors; load average %.1f after\n\n",
              peak.peakMegabytes, peak.peakDescriptors, loadAverage());
}

void printRow(const char* measure, double ours, const char* peer, double peerSeconds, double ratio, double target) {
  std::printf("%-34s ours %6.2f s | %-44s %6.2f s | ratio %.2f | target <= %.2f | %s\n", measure, ours, peer,
              peerSeconds, ratio, target, ratio <= target ? "met" : "NOT met");
}

// The small case's two rows: cold against one curl + one zipfile process,
// the warm rerun against the conditional requests alone.
void compareSmall(Bench& bench, int rounds) {
  const std::string program = CORVALYNTH_PROGRAM;
  const double loadBefore = loadAverage();
  std::printf("Catalogue: %d plug-ins with AU, VST3 and presets, %.1f MB of packages; %d rounds\n", bench.plugins(),
              static_cast<double>(bench.packageBytes()) / 1e6, rounds);
  std::vector<double> cold, warm, peerCold, peerWarm, coldRatios, warmRatios;
  Run peak;
  Bench::PackageRequests warmRequests;
  for (int round = 0; round < rounds; ++round) {
    Run ours, oursWarm, peer, peerChecks;
    const auto runOurs = [&] {
      const std::string root = bench.freshRoot("ours");
      ours = bench.ours(root, program);
      bench.checkInstalled(root);
      bench.clearRequests();
      oursWarm = bench.ours(root, program);
      bench.checkInstalled(root);
      const Bench::PackageRequests requests = bench.packageRequests();
      warmRequests.answered304 += requests.answered304;
      warmRequests.withBody += requests.withBody;
    };
    const auto runPeer = [&] {
      const std::string root = bench.freshRoot("reference");
      peer = bench.batchPeer(root);
      bench.checkInstalled(root);
      peerChecks = bench.conditionalRequests(root);
    };
    if (round % 2 == 0) {
      runOurs();
      runPeer();
    } else {
      runPeer();
      runOurs();
    }
    cold.push_back(ours.seconds);
    warm.push_back(oursWarm.seconds);
    peerCold.push_back(peer.seconds);
    peerWarm.push_back(peerChecks.seconds);
    coldRatios.push_back(ours.seconds / peer.seconds);
    warmRatios.push_back(oursWarm.seconds / peerChecks.seconds);
    peak.peakMegabytes = std::max({peak.peakMegabytes, ours.peakMegabytes, oursWarm.peakMegabytes});
    peak.peakDescriptors = std::max({peak.peakDescriptors, ours.peakDescriptors, oursWarm.peakDescriptors});
    std::printf("round %d: ours cold %.2f s, warm %.2f s; peer cold %.2f s, conditional requests %.2f s\n", round + 1,
                ours.seconds, oursWarm.seconds, peer.seconds, peerChecks.seconds);
  }
  const std::string coldMeasure = std::to_string(bench.plugins()) + " small plug-ins, cold";
  const std::string warmMeasure = std::to_string(bench.plugins()) + " small plug-ins, warm rerun";
  const std::string warmPeer = std::to_string(2 * bench.plugins() + 1) + " conditional requests (one curl)";
  printRow(coldMeasure.c_str(), median(cold), "one curl + one Python zipfile process", median(peerCold),
           median(coldRatios), 0.7);
  printRow(warmMeasure.c_str(), median(warm), warmPeer.c_str(), median(peerWarm), median(warmRatios), 2.0);
  std::printf("warm runs: %zu package requests answered 304, %zu with a body\n", warmRequests.answered304,
              warmRequests.withBody);
  std::printf("program peaks: %.1f MB resident, %zu open descriptors; load average %.1f before, %.1f after\n\n",
              peak.peakMegabytes, peak.peakDescriptors, loadBefore, loadAverage());
}

// One cold install per catalogue size; the largest under a small file limit.
void scale() {
  const std::string program = CORVALYNTH_PROGRAM;
  std::printf("Scale: cold installs of small plug-ins\n");
  for (const int plugins : {10, 200, 1000}) {
    Bench bench(plugins, kSmallResourceBytes);
    const rlim_t fileLimit = plugins >= 1000 ? 256 : 0;
    const std::string root = bench.freshRoot("ours");
    const Run run = bench.ours(root, program, fileLimit);
    bench.checkInstalled(root);
    std::printf("%4d plug-ins%s: %.2f s, peak %.1f MB resident, %zu open descriptors\n", plugins,
                fileLimit ? " (ulimit -n 256)" : "", run.seconds, run.peakMegabytes, run.peakDescriptors);
  }
  std::printf("\n");
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  int plugins = 0;
  std::uint64_t megabytes = 300;
  int rounds = 3;
  std::string cases = "large,small,scale";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--plugins") == 0) plugins = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--cases") == 0) cases = argv[i + 1];
  }
  using namespace corvalynth;
  try {
    if (plugins > 0) {
      // Two bundles of one resource file each per package.
      Bench bench(plugins, megabytes * 1000 * 1000 / static_cast<std::uint64_t>(plugins) / 2);
      compare(bench, rounds, true);
      return 0;
    }
    if (cases.find("large") != std::string::npos) {
      // Three packages of 320 MB: two bundles of 160 MB each.
      Bench bench(3, 160ull * 1000 * 1000);
      compare(bench, rounds, false);
    }
    if (cases.find("small") != std::string::npos) {
      Bench bench(200, kSmallResourceBytes);
      compareSmall(bench, rounds);
    }
    if (cases.find("scale") != std::string::npos) scale();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
