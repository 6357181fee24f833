// Unattended installs by the built program from the server stand-in, each
// beside its peers and, for the large packages, the all-core inflate floor
// of the same members; one run prints every row with its target, PASS or
// FAIL, and the machine's one-minute load while it ran.
//
// Cases, all by default (--cases takes a comma-separated list):
//   large       three plug-ins of about 321 MB (deflated) each, cold, against
//               curl + bsdtar and curl + unzip fetching and unpacking the
//               packages one after the other; targets: at most 1.5 times
//               the floor, and the program's peak memory at most 64 MB
//   mid         one plug-in of about 37 MB, cold, against curl + bsdtar, the
//               floor and bsdtar alone unpacking the package already on disk;
//               target: at most 0.6 times bsdtar alone
//   sizes       one plug-in of about 188 MB and one of about 958 MB, cold;
//               targets: at most 1.5 and 1.3 times the floor
//   small       200 small plug-ins (38 entries each package), cold, against
//               one curl process fetching every package and one Python process
//               unpacking them all with zipfile; target: at most 0.5, and
//               (with strace installed) at most 1.5 times the peer's system calls
//   warm        the same 200 again, every package answered 304, against the
//               conditional requests of one curl process; target: at most 1.5
//   scale       1,000 small plug-ins warm, likewise (the cold install that
//               prepares them runs under a limit of 256 open files)
//
// The large, mid and sizes rows print ours flushing (the default) and ours
// with CORVALYNTH_NO_FLUSH=1, and their targets take the second: they
// measure the engine against a floor that writes nothing, while a flushed
// run waits for the disk to write every byte (the durability rows below
// measure that, beside the disk's own floor).
//
//   durability  ours (flushing, the default) against ours with
//               CORVALYNTH_NO_FLUSH=1, small and large cold; target: +25 %;
//               beside them the disk write floor: the same bytes written
//               by one thread per core and synced, the faster of direct
//               I/O and buffered writes in each round, and how it compares
//               with the target
//
//   unattended_install_benchmark [--cases large,mid,sizes,small,warm,scale,durability] [--rounds <n>]
//   unattended_install_benchmark --plugins <n> [--megabytes <total>] [--rounds <n>]
//
// Rounds alternate the sides' order; the figures are medians of 5 rounds
// by default: on this virtual machine, one program's runs vary by a third
// from one round to the next. The fixtures (tools/
// fixtures.py, "benchContent") are built once and kept in
// "<build>/bench-fixtures" (or $CORVALYNTH_BENCH_FIXTURES).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "bench/InflateFloor.h"
#include "bench/ZipMembers.h"
#include "foundation/files/Paths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using bench::Clock;
using bench::median;
using bench::seconds;

// Bumped whenever the benchmark's catalogues change; the builder's own
// source is part of the key too.
constexpr char kFixtureVersion[] = "realistic-1";
constexpr std::uint64_t kMegabyte = 1000 * 1000;
constexpr long kTmpfsMagic = 0x01021994;
// Debian's strace, which scripts/setup.sh installs: the small cold row counts
// system calls with it where it is installed.
constexpr char kStrace[] = "/usr/bin/strace";
// The most resident memory an install of large packages may take.
constexpr double kPeakMemoryTarget = 64;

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

// --- measuring ---------------------------------------------------------------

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
// not 0 and `environment` (NAME=value) added; its time, peak resident memory
// and peak open descriptors (sampled).
Run runMeasured(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                rlim_t fileLimit = 0) {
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
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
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

// Samples the one-minute load every two seconds while it lives.
class LoadSampler {
 public:
  LoadSampler() : thread_([this] { sample(); }) {}
  ~LoadSampler() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The highest load since the mark, and the mark moved to now.
  double highestSinceMark() {
    const std::lock_guard lock(mutex_);
    const double highest = std::max(sinceMark_, loadAverage());
    sinceMark_ = 0;
    return highest;
  }
  double lowest() const {
    const std::lock_guard lock(mutex_);
    return lowest_;
  }
  double highest() const {
    const std::lock_guard lock(mutex_);
    return highest_;
  }

 private:
  void sample() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const double load = loadAverage();
      sinceMark_ = std::max(sinceMark_, load);
      lowest_ = std::min(lowest_, load);
      highest_ = std::max(highest_, load);
      wake_.wait_for(lock, std::chrono::seconds(2));
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  double sinceMark_ = 0, lowest_ = 1e9, highest_ = 0;
  std::thread thread_;
};

// Runs each side once per round, the order reversed every other round so
// that neither side always runs on the other's leftovers; each side's
// times, round by round.
struct Side {
  std::string name;
  std::function<double()> run;
};

std::vector<std::vector<double>> alternate(int rounds, const std::vector<Side>& sides) {
  std::vector<std::vector<double>> times(sides.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::size_t> order(sides.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = round % 2 ? order.size() - 1 - i : i;
    for (const std::size_t i : order) times[i].push_back(sides[i].run());
    std::printf("  round %d:", round + 1);
    for (std::size_t i = 0; i < sides.size(); ++i) {
      std::printf("%s %s %.2f s", i ? "," : "", sides[i].name.c_str(), times[i].back());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return times;
}

// The median of the round by round ratios a / b.
double medianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return median(ratios);
}

// --- the fixtures --------------------------------------------------------------

// One plug-in of a benchmark catalogue: "large" content of `packageBytes`
// deflated, or "small" (38 entries).
struct PluginSpec {
  std::string name;
  std::string content;
  std::uint64_t packageBytes = 0;
};

std::string catalogueJson(const std::vector<PluginSpec>& plugins) {
  std::string json = R"({"plugins": [{"id": "core", "displayName": "Driftcell"})";
  for (const PluginSpec& plugin : plugins) {
    json += R"(, {"id": ")" + plugin.name + R"(", "displayName": ")" + plugin.name +
            R"(", "formats": ["vst2", "vst3"], "presets": true, "benchContent": ")" + plugin.content + "\"";
    if (plugin.packageBytes) json += R"(, "packageBytes": )" + std::to_string(plugin.packageBytes);
    json += "}";
  }
  return json + R"(], "releases": [{"version": "1.0.0", "notes": "Benchmark."}], "installer": {"version": "2.3.0"}})";
}

std::string fixtureCacheRoot() {
  const char* chosen = std::getenv("CORVALYNTH_BENCH_FIXTURES");
  return (chosen && *chosen) ? chosen : std::string(CORVALYNTH_BUILD_DIR) + "/bench-fixtures";
}

// The folder of a catalogue's fixtures, built when no run built it before:
// "<cache>/<name>-<version>-<key>", the key covering the catalogue and the
// builder's source; older builds of the same name are removed.
std::string cachedFixtures(const std::string& name, const std::string& json) {
  const std::string key = std::to_string(std::hash<std::string>{}(
      json + '\0' + test::readFile(test::toolScript("fixtures.py")) + '\0' +
      test::readFile(test::toolScript("bundlezip.py"))));
  const std::string prefix = name + "-" + kFixtureVersion + "-";
  const std::string entry = fixtureCacheRoot() + "/" + prefix + key;
  if (fs::exists(entry + "/files/releases/index.json")) return entry;
  fs::create_directories(fixtureCacheRoot());
  for (fs::directory_iterator it(fixtureCacheRoot()), end; it != end; ++it) {
    if (it->path().filename().string().rfind(name + "-", 0) == 0) fs::remove_all(it->path());
  }
  std::printf("Building the fixtures of \"%s\" (kept in %s)...\n", name.c_str(), fixtureCacheRoot().c_str());
  std::fflush(stdout);
  const auto start = Clock::now();
  const std::string staging = entry + ".building";
  fs::remove_all(staging);
  std::string manifest;
  if (test::runProgram({test::pythonInterpreter(), test::toolScript("fixtures.py"), "catalogue", staging, "--json", json},
                       &manifest) != 0) {
    throw std::runtime_error("the fixture builder failed for " + name);
  }
  fs::rename(staging, entry);
  std::printf("  built in %.0f s\n", seconds(Clock::now() - start));
  return entry;
}

// The peers' unpacker: Debian's libarchive-tools, which scripts/setup.sh installs.
void requireBsdtar() {
  if (!fs::exists("/usr/bin/bsdtar")) {
    throw std::runtime_error("/usr/bin/bsdtar is missing: install libarchive-tools (scripts/setup.sh)");
  }
}

bool onTmpfs(const std::string& path) {
  struct statfs status {};
  return statfs(path.c_str(), &status) == 0 && status.f_type == kTmpfsMagic;
}

// --- one catalogue served by the stand-in --------------------------------------

// The reference's way of unpacking one package.
enum class Unpacker { unzip, bsdtar };

const char* unpackerName(Unpacker unpacker) {
  switch (unpacker) {
    case Unpacker::unzip: return "curl+unzip";
    case Unpacker::bsdtar: return "curl+bsdtar";
  }
  return "";
}

class Catalogue {
 public:
  Catalogue(const std::string& name, const std::vector<PluginSpec>& plugins, const std::string& scratch)
      : plugins_(plugins), www_(cachedFixtures(name, catalogueJson(plugins))), scratch_(scratch) {
    // The server serves every round; it still stops when this process ends.
    test::StandInServer::Options options;
    options.lifetime = std::chrono::hours(24);
    server_ = std::make_unique<test::StandInServer>(www_, options);
  }

  std::size_t size() const { return plugins_.size(); }
  const std::string& name(std::size_t index) const { return plugins_[index].name; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const PluginSpec& plugin : plugins_) names.push_back(plugin.name);
    return names;
  }

  std::string package(const std::string& file) const { return www_ + "/files/releases/" + file; }
  // Every package an install of these plug-ins fetches.
  std::vector<std::string> packages(const std::vector<std::string>& names) const {
    std::vector<std::string> packages{package("Driftcell-1.0.0.zip")};
    for (const std::string& name : names) {
      packages.push_back(package(name + "-1.0.0.zip"));
      packages.push_back(package(name + "-Presets-1.0.0.zip"));
    }
    return packages;
  }
  double packageMegabytes(const std::vector<std::string>& names) const {
    std::uint64_t bytes = 0;
    for (const std::string& path : packages(names)) bytes += fs::file_size(path);
    return static_cast<double>(bytes) / kMegabyte;
  }

  // Every file, folder and link of the plug-ins' bundles and presets is in
  // place, each file at its size.
  void checkInstalled(const std::string& root, const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      checkMembers(package(name + "-1.0.0.zip"), {{name + ".vst/", vst2Folder(root) + "/"},
                                                  {name + ".vst3/", vst3Folder(root) + "/"}});
      checkMembers(package(name + "-Presets-1.0.0.zip"),
                   {{"", dataFolder(root) + "/presets/" + name + "/Factory Presets/"}});
    }
  }

  // A fresh sandbox root (with its own home, so no download cache) for one run.
  std::string freshRoot(const std::string& name) {
    const std::string root = scratch_ + "/" + name;
    fs::remove_all(root);
    fs::create_directories(dataFolder(root));
    fs::create_directories(root + "/home");
    test::writeFile(dataFolder(root) + "/server.txt", server_->baseUrl() + "\n");
    return root;
  }

  // `wrapper` (a program and its arguments) runs the install when given.
  Run ours(const std::string& root, const std::vector<std::string>& names, std::vector<std::string> environment = {},
           rlim_t fileLimit = 0, std::vector<std::string> wrapper = {}) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    environment.push_back("CORVALYNTH_ROOT=" + root);
    environment.push_back("HOME=" + root + "/home");
    wrapper.insert(wrapper.end(), {CORVALYNTH_PROGRAM, "--skipUpdate", "--quiet", "install", "--plugins", list,
                                   "--vst2Path", vst2Folder(root)});
    return runMeasured(wrapper, environment, fileLimit);
  }

  // The same packages, one after the other: one curl process fetches a
  // package, then one process unpacks it into the same folders.
  Run reference(const std::string& root, const std::vector<std::string>& names, Unpacker unpacker) {
    static const std::map<Unpacker, std::string> unpackers{
        {Unpacker::unzip, R"(
unpack() { zip=$1; shift; while [ $# -gt 0 ]; do unzip -q -o "$zip" ${1:+"$1*"} -d "$2"; shift 2; done; }
)"},
        {Unpacker::bsdtar, R"(
unpack() { zip=$1; shift; while [ $# -gt 0 ]; do bsdtar -xf "$zip" -C "$2" ${1:+"${1%/}"}; shift 2; done; }
)"}};
    const std::string script = R"(set -e
root=$1; base=$2; python=$3; vst2=$4; vst3=$5; data=$6; shift 6
downloads="$root/downloads"; mkdir -p "$downloads"
mkdir -p "$vst2" "$vst3" "$data"
)" + unpackers.at(unpacker) + R"(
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
    return runScript(script, root, names);
  }

  // One bsdtar process unpacking a whole package that is already on disk.
  Run bsdtarAlone(const std::string& package, const std::string& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    return runMeasured({"/usr/bin/bsdtar", "-xf", package, "-C", root});
  }

  // One curl process fetches every package over one connection, keeping
  // each ETag; with `unpack`, one Python process then unpacks them all into
  // the same folders.
  Run batchPeer(const std::string& root, const std::vector<std::string>& names, bool unpack = true,
                const std::vector<std::string>& wrapper = {}) {
    std::string script = R"(set -e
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
)";
    if (unpack) {
      script += R"("$python" -c '
import os, stat, sys, zipfile
root, vst2, vst3, data, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
downloads = root + "/downloads"
def unpack(package, *prefixes_and_targets):
    with zipfile.ZipFile(os.path.join(downloads, package)) as archive:
        members = archive.infolist()
        for prefix, target in zip(prefixes_and_targets[::2], prefixes_and_targets[1::2]):
            for member in members:
                if not member.filename.startswith(prefix):
                    continue
                if stat.S_ISLNK(member.external_attr >> 16):
                    link = os.path.join(target, member.filename)
                    os.makedirs(os.path.dirname(link), exist_ok=True)
                    os.symlink(archive.read(member).decode(), link)
                else:
                    archive.extract(member, target)
unpack("Driftcell-1.0.0.zip", "", data)
for name in names:
    unpack(name + "-1.0.0.zip", name + ".vst/", vst2, name + ".vst3/", vst3)
    presets = data + "/presets/" + name + "/Factory Presets"
    os.makedirs(presets, exist_ok=True)
    unpack(name + "-Presets-1.0.0.zip", "", presets)
' "$root" "$vst2" "$vst3" "$data" "$@"
)";
    }
    return runScript(script, root, names, wrapper);
  }

  // The conditional requests of every package alone, by one curl process
  // over one connection, with the ETags the batch peer kept.
  Run conditionalRequests(const std::string& root, const std::vector<std::string>& names) {
    const std::string script = R"(set -e
root=$1; base=$2; shift 6
downloads="$root/downloads"; config="$root/check.curl"; : > "$config"
for package in Driftcell-1.0.0.zip $(for name in "$@"; do echo "$name-1.0.0.zip $name-Presets-1.0.0.zip"; done); do
  [ -s "$config" ] && echo next >> "$config"
  printf 'url = "%s"\noutput = "%s"\netag-compare = "%s"\n' \
    "$base/files/releases/$package" "$downloads/$package" "$downloads/$package.etag" >> "$config"
done
curl --silent --show-error --fail --config "$config"
)";
    return runScript(script, root, names);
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
  Run runScript(const std::string& script, const std::string& root, const std::vector<std::string>& names,
                std::vector<std::string> wrapper = {}) {
    wrapper.insert(wrapper.end(), {"/bin/sh", "-c", script, "sh", root, server_->baseUrl(), test::pythonInterpreter(),
                                   vst2Folder(root), vst3Folder(root), dataFolder(root)});
    wrapper.insert(wrapper.end(), names.begin(), names.end());
    return runMeasured(wrapper);
  }

  // The package's members whose names start with a prefix are in place below its folder.
  void checkMembers(const std::string& package,
                    const std::vector<std::pair<std::string, std::string>>& prefixesAndFolders) const {
    for (const bench::ZipMember& member : bench::readZipMembers(package)) {
      for (const auto& [prefix, folder] : prefixesAndFolders) {
        if (member.name.rfind(prefix, 0) != 0) continue;
        const std::string path = folder + member.name;
        boost::system::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        const bool present = member.isFolder() ? status.type() == fs::directory_file
                             : member.isLink() ? status.type() == fs::symlink_file
                                               : status.type() == fs::regular_file && fs::file_size(path) == member.size;
        if (!present) throw std::runtime_error("not installed as packaged: " + path);
      }
    }
  }

  std::vector<PluginSpec> plugins_;
  std::string www_;
  std::string scratch_;
  std::unique_ptr<test::StandInServer> server_;
};

// --- rows ----------------------------------------------------------------------

// A figure of a row held to a limit of its own: the program's peak memory,
// its system calls against the peer's.
struct Limit {
  std::string what;
  double value = 0;
  double target = 0;
  std::string unit;
  bool pass() const { return value <= target; }
};

struct Row {
  std::string measure;
  double ours = 0;
  std::vector<std::pair<std::string, double>> peers;  // medians
  double floor = 0;                                   // 0: none
  std::string reference;                              // what the ratio divides by
  double ratio = 0;                                   // median of the rounds' ratios
  double target = 0;
  double load = 0;  // the highest one-minute load while the row ran
  // The engine rows: ours with CORVALYNTH_NO_FLUSH=1, which the ratio takes
  // (0: the ratio takes ours). Flushed, those runs wait for the disk, which
  // the durability rows measure.
  double unflushed = 0;
  std::vector<Limit> limits;
  bool pass() const {
    const auto passes = [](const Limit& limit) { return limit.pass(); };
    return ratio <= target && std::all_of(limits.begin(), limits.end(), passes);
  }
};

std::string megabytes(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", value);
  return text;
}

void printRow(const Row& row) {
  std::printf("%-44s ours %7.2f s |", row.measure.c_str(), row.ours);
  if (row.unflushed > 0) std::printf(" ours, no flush %.2f s |", row.unflushed);
  for (const auto& [name, value] : row.peers) std::printf(" %s %.2f s |", name.c_str(), value);
  if (row.floor > 0) std::printf(" floor %.2f s |", row.floor);
  std::printf(" %s / %s %.2f, target <= %.2f: %s | load %.1f\n", row.unflushed > 0 ? "no flush" : "ours",
              row.reference.c_str(), row.ratio, row.target,
              row.ratio <= row.target ? "PASS" : "FAIL", row.load);
  for (const Limit& limit : row.limits) {
    std::printf("%-44s %s %.2f%s, target <= %.2f%s: %s\n", "", limit.what.c_str(), limit.value, limit.unit.c_str(),
                limit.target, limit.unit.c_str(), limit.pass() ? "PASS" : "FAIL");
  }
  std::fflush(stdout);
}

class Benchmark {
 public:
  Benchmark(int largeRounds, int smallRounds) : largeRounds_(largeRounds), smallRounds_(smallRounds) {
    // Every tree of the benchmark (sandbox roots, downloads and the cached
    // fixtures) lies on the root file system; /tmp here is ext4, not tmpfs,
    // and the durability row refuses tmpfs, where flushing costs nothing.
    fs::create_directories(fixtureCacheRoot());
    tmpfs_ = onTmpfs(scratch_.base()) || onTmpfs(fixtureCacheRoot());
    if (tmpfs_) std::printf("warning: %s or the fixture cache lies on tmpfs\n", scratch_.base().c_str());
  }

  void large() {
    Catalogue& catalogue = largeCatalogue();
    packageRow("3 packages x " + megabytes(catalogue.packageMegabytes({catalogue.name(0)})) + ", cold", catalogue,
               catalogue.names(), largeRounds_, 1.5);
  }

  // Several plug-ins of `megabytesEach` (deflated) each, like the large row.
  void custom(int plugins, std::uint64_t megabytesEach) {
    std::vector<PluginSpec> specs;
    for (int i = 0; i < plugins; ++i) {
      specs.push_back({"Custom" + std::to_string(i), "large", megabytesEach * kMegabyte});
    }
    Catalogue catalogue("custom-" + std::to_string(plugins) + "x" + std::to_string(megabytesEach), specs,
                        scratch_.base());
    packageRow(std::to_string(plugins) + " packages x " + megabytes(catalogue.packageMegabytes({catalogue.name(0)})) +
                   ", cold",
               catalogue, catalogue.names(), largeRounds_, 1.5);
  }

  void mid() {
    requireBsdtar();
    Catalogue& catalogue = singleCatalogue();
    const std::vector<std::string> names{catalogue.name(0)};
    const std::string package = catalogue.package(names[0] + "-1.0.0.zip");
    header("one package of " + megabytes(catalogue.packageMegabytes(names)) + ", cold", smallRounds_);
    const auto times = alternate(
        smallRounds_, {oursSide(catalogue, names), referenceSide(catalogue, names, Unpacker::bsdtar),
                       {"bsdtar alone", [&] { return catalogue.bsdtarAlone(package, scratch_.base() + "/alone").seconds; }},
                       floorSide(catalogue, names), oursSide(catalogue, names, false)});
    rows_.push_back({"one " + megabytes(catalogue.packageMegabytes({names[0]})) + " package, cold", median(times[0]),
                     {{"curl+bsdtar", median(times[1])}, {"bsdtar alone", median(times[2])}}, median(times[3]),
                     "bsdtar alone", medianRatio(times[4], times[2]), 0.6, load_.highestSinceMark(),
                     median(times[4])});
    printRow(rows_.back());
  }

  void sizes() {
    Catalogue& catalogue = singleCatalogue();
    const std::vector<std::string> big{catalogue.name(1)}, huge{catalogue.name(2)};
    header("one package of " + megabytes(catalogue.packageMegabytes(big)) + " and one of " +
               megabytes(catalogue.packageMegabytes(huge)) + ", cold",
           largeRounds_);
    const auto times = alternate(largeRounds_, {oursSide(catalogue, big), floorSide(catalogue, big),
                                                oursSide(catalogue, big, false), oursSide(catalogue, huge),
                                                floorSide(catalogue, huge), oursSide(catalogue, huge, false)});
    const double load = load_.highestSinceMark();
    for (const auto& [names, index, target] :
         {std::tuple{big, 0, 1.5}, std::tuple{huge, 3, 1.3}}) {
      rows_.push_back({"one " + megabytes(catalogue.packageMegabytes({names[0]})) + " package, cold",
                       median(times[index]), {}, median(times[index + 1]), "floor",
                       medianRatio(times[index + 2], times[index + 1]), target, load, median(times[index + 2])});
      printRow(rows_.back());
    }
  }

  // The cold install of the 200 small plug-ins and its warm rerun, each
  // against its peer; rows for the parts asked for.
  void small(bool coldRow, bool warmRow) {
    Catalogue& catalogue = smallCatalogue();
    const std::vector<std::string> names = catalogue.names();
    header(std::to_string(names.size()) + " small plug-ins, " + megabytes(catalogue.packageMegabytes(names)) +
               " of packages, cold and warm",
           smallRounds_);
    Catalogue::PackageRequests warmRequests;
    std::vector<double> warm, conditional;
    Run peak;
    // Each side's warm part runs right after its cold install, on its files.
    const auto times = alternate(
        smallRounds_,
        {{"ours cold",
          [&] {
            const std::string root = catalogue.freshRoot("ours");
            const Run cold = catalogue.ours(root, names);
            catalogue.checkInstalled(root, names);
            catalogue.clearRequests();
            const Run rerun = catalogue.ours(root, names);
            catalogue.checkInstalled(root, names);
            const Catalogue::PackageRequests requests = catalogue.packageRequests();
            warmRequests.answered304 += requests.answered304;
            warmRequests.withBody += requests.withBody;
            warm.push_back(rerun.seconds);
            peak.peakMegabytes = std::max({peak.peakMegabytes, cold.peakMegabytes, rerun.peakMegabytes});
            peak.peakDescriptors = std::max({peak.peakDescriptors, cold.peakDescriptors, rerun.peakDescriptors});
            return cold.seconds;
          }},
         {"peer cold", [&] {
            const std::string root = catalogue.freshRoot("peer");
            const Run peer = catalogue.batchPeer(root, names);
            catalogue.checkInstalled(root, names);
            conditional.push_back(catalogue.conditionalRequests(root, names).seconds);
            return peer.seconds;
          }}});
    std::printf("  warm reruns (ours, then the conditional requests):");
    for (std::size_t i = 0; i < warm.size() && i < conditional.size(); ++i) {
      std::printf(" %.2f/%.2f s", warm[i], conditional[i]);
    }
    std::printf("\n  warm runs: %zu package requests answered 304, %zu with a body; program peaks %.1f MB resident, "
                "%zu open descriptors\n",
                warmRequests.answered304, warmRequests.withBody, peak.peakMegabytes, peak.peakDescriptors);
    const double load = load_.highestSinceMark();
    const std::string count = std::to_string(names.size());
    if (coldRow) {
      rows_.push_back({count + " small plug-ins, cold", median(times[0]),
                       {{"one curl + one zipfile process", median(times[1])}}, 0, "peer",
                       medianRatio(times[0], times[1]), 0.5, load});
      if (fs::exists(kStrace)) rows_.back().limits.push_back(systemCallsAgainstPeer(catalogue, names));
      printRow(rows_.back());
    }
    if (warmRow) {
      rows_.push_back({count + " small plug-ins, warm", median(warm),
                       {{"conditional requests (one curl)", median(conditional)}}, 0, "peer",
                       medianRatio(warm, conditional), 1.5, load});
      printRow(rows_.back());
    }
  }

  // The system calls of one cold install of ours against the peer's, each
  // counted by strace in every process and thread of the run.
  Limit systemCallsAgainstPeer(Catalogue& catalogue, const std::vector<std::string>& names) {
    const std::string report = scratch_.base() + "/system-calls.txt";
    const std::vector<std::string> strace{kStrace, "-f", "-c", "-o", report};
    catalogue.ours(catalogue.freshRoot("ours"), names, {}, 0, strace);
    const std::uint64_t ours = countedSystemCalls(report);
    catalogue.batchPeer(catalogue.freshRoot("peer"), names, true, strace);
    const std::uint64_t peer = countedSystemCalls(report);
    return {"system calls, ours " + std::to_string(ours) + " / peer " + std::to_string(peer),
            static_cast<double>(ours) / static_cast<double>(peer), 1.5, ""};
  }

  // The calls of strace -c's closing line ("100.00 <seconds> <usecs/call> <calls> [<errors>] total").
  static std::uint64_t countedSystemCalls(const std::string& report) {
    std::istringstream lines(test::readFile(report));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      if (words.size() >= 5 && words.back() == "total") return std::stoull(words[3]);
    }
    throw std::runtime_error("no total in strace's report " + report);
  }

  // 1,000 small plug-ins installed once (under a limit of 256 open files),
  // then their warm reruns against the conditional requests.
  void scale() {
    Catalogue catalogue("small1000", smallSpecs(1000), scratch_.base());
    const std::vector<std::string> names = catalogue.names();
    header(std::to_string(names.size()) + " small plug-ins, " + megabytes(catalogue.packageMegabytes(names)) +
               " of packages, warm",
           smallRounds_);
    const std::string root = catalogue.freshRoot("ours");
    const Run cold = catalogue.ours(root, names, {}, 256);
    catalogue.checkInstalled(root, names);
    std::printf("  cold install (ulimit -n 256): %.2f s, peak %.1f MB resident, %zu open descriptors\n", cold.seconds,
                cold.peakMegabytes, cold.peakDescriptors);
    const std::string peerRoot = catalogue.freshRoot("peer");
    catalogue.batchPeer(peerRoot, names, false);
    Catalogue::PackageRequests warmRequests;
    const auto times = alternate(
        smallRounds_,
        {{"ours warm",
          [&] {
            catalogue.clearRequests();
            const double time = catalogue.ours(root, names).seconds;
            const Catalogue::PackageRequests requests = catalogue.packageRequests();
            warmRequests.answered304 += requests.answered304;
            warmRequests.withBody += requests.withBody;
            return time;
          }},
         {"conditional requests", [&] { return catalogue.conditionalRequests(peerRoot, names).seconds; }}});
    std::printf("  our warm runs: %zu package requests answered 304, %zu with a body\n", warmRequests.answered304,
                warmRequests.withBody);
    rows_.push_back({std::to_string(names.size()) + " small plug-ins, warm", median(times[0]),
                     {{"conditional requests (one curl)", median(times[1])}}, 0, "peer",
                     medianRatio(times[0], times[1]), 1.5, load_.highestSinceMark()});
    printRow(rows_.back());
  }

  // How this file system may take bytes to the disk: one thread per core,
  // each writing a file of its own, then syncing it.
  enum class DiskWrite {
    direct,    // with direct I/O, past the page cache
    buffered,  // through the page cache
  };

  // How long this file system takes to write `bytes` and sync them, the
  // way `how` says.
  double diskWrite(std::uint64_t bytes, DiskWrite how) {
    const std::string folder = scratch_.base() + "/disk-floor";
    fs::create_directories(folder);
    const unsigned writers = std::max(1u, std::thread::hardware_concurrency());
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    constexpr std::size_t kAlignment = 4096;
    std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(std::aligned_alloc(kAlignment, kBlock)),
                                                      &std::free);
    if (!block) throw std::bad_alloc();
    std::uint64_t state = 88172645463325252ull;  // data the disk cannot shortcut
    for (std::size_t i = 0; i < kBlock; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      block.get()[i] = static_cast<char>(state);
    }
    // Whole aligned blocks, as direct I/O asks.
    const std::uint64_t perWriter = (bytes / writers + kAlignment - 1) / kAlignment * kAlignment;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (how == DiskWrite::direct ? O_DIRECT : 0);
    std::atomic<bool> failed{false};
    sync();
    const auto start = bench::Clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        const std::string path = folder + "/part" + std::to_string(w);
        int fd = ::open(path.c_str(), flags, 0600);
        // Where direct I/O is refused, the writes are buffered.
        if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags & ~O_DIRECT, 0600);
        bool written = fd >= 0;
        for (std::uint64_t left = perWriter; written && left > 0;) {
          const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
          written = ::write(fd, block.get(), size) == static_cast<ssize_t>(size);
          left -= size;
        }
        if (fd >= 0 && (::fsync(fd) != 0 || ::close(fd) != 0)) written = false;
        if (!written) failed = true;
      });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = bench::seconds(bench::Clock::now() - start);
    fs::remove_all(folder);
    if (failed) throw std::runtime_error(std::string("the disk write floor could not write ") + folder);
    return seconds;
  }

  // Ours against ours without flushing, on the small and the large cold
  // install, beside the disk's write floor: the fastest of the ways the
  // disk takes the same bytes, round by round. Flushing what an install
  // writes (its packages and what it unpacks) costs at least that,
  // whatever the program does.
  void durability() {
    if (tmpfs_) {
      std::printf("durability: skipped, the benchmark's folders lie on tmpfs\n\n");
      return;
    }
    const std::vector<std::pair<Catalogue*, int>> cases{{&smallCatalogue(), smallRounds_},
                                                        {&largeCatalogue(), largeRounds_}};
    for (const auto& [catalogue, rounds] : cases) {
      const std::vector<std::string> names = catalogue->names();
      const std::string what = std::to_string(names.size()) + " plug-ins, " +
                               megabytes(catalogue->packageMegabytes(names)) + ", cold";
      header("durability, " + what, rounds);
      const auto install = [catalogue, names](std::vector<std::string> environment) {
        const std::string root = catalogue->freshRoot("ours");
        const double time = catalogue->ours(root, names, std::move(environment)).seconds;
        catalogue->checkInstalled(root, names);
        return time;
      };
      const std::uint64_t written =
          static_cast<std::uint64_t>(catalogue->packageMegabytes(names) * kMegabyte) +
          bench::measureInflateFloor(catalogue->packages(names)).bytes;
      const std::vector<std::pair<std::string, DiskWrite>> ways{{"direct I/O", DiskWrite::direct},
                                                                {"buffered", DiskWrite::buffered}};
      std::vector<Side> sides{{"flushing", [&] { return install({}); }},
                              {"no flush", [&] { return install({"CORVALYNTH_NO_FLUSH=1"}); }}};
      for (const auto& [name, how] : ways) {
        sides.push_back({"disk, " + name, [this, written, how = how] { return diskWrite(written, how); }});
      }
      const auto times = alternate(rounds, sides);
      std::vector<double> floor(times[0].size());
      std::vector<int> fastest(ways.size());
      for (std::size_t round = 0; round < floor.size(); ++round) {
        std::size_t best = 0;
        for (std::size_t way = 1; way < ways.size(); ++way) {
          if (times[2 + way][round] < times[2 + best][round]) best = way;
        }
        floor[round] = times[2 + best][round];
        ++fastest[best];
      }
      std::printf("  the disk write floor: the fastest of %u threads writing %s (the packages and what they unpack "
                  "to) into a file each, then syncing it:",
                  std::max(1u, std::thread::hardware_concurrency()),
                  megabytes(static_cast<double>(written) / kMegabyte).c_str());
      for (std::size_t way = 0; way < ways.size(); ++way) {
        std::printf("%s %s %.2f s (fastest in %d rounds)", way ? "," : "", ways[way].first.c_str(),
                    median(times[2 + way]), fastest[way]);
      }
      const double floorRatio = medianRatio(floor, times[1]);
      std::printf("\n  the disk write floor alone takes %.2f times ours without flushing%s\n", floorRatio,
                  floorRatio > 1.25 ? ": the target lies below what this disk can do" : "");
      rows_.push_back({"durability: " + what, median(times[0]),
                       {{"ours, CORVALYNTH_NO_FLUSH=1", median(times[1])}, {"disk write floor", median(floor)}},
                       0, "no flush", medianRatio(times[0], times[1]), 1.25, load_.highestSinceMark()});
      printRow(rows_.back());
    }
  }

  void printTable() const {
    std::printf("\nAll rows (times are medians; ratio = median of the rounds' ratios):\n");
    int failed = 0;
    for (const Row& row : rows_) {
      printRow(row);
      failed += row.pass() ? 0 : 1;
    }
    std::printf("%zu rows, %d PASS, %d FAIL; one-minute load while it ran: %.1f to %.1f (%u hardware threads)\n",
                rows_.size(), static_cast<int>(rows_.size()) - failed, failed, load_.lowest(), load_.highest(),
                std::thread::hardware_concurrency());
  }

 private:
  static std::vector<PluginSpec> smallSpecs(int count) {
    std::vector<PluginSpec> specs;
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Small%03d", i);
      specs.push_back({name, "small", 0});
    }
    return specs;
  }

  Catalogue& largeCatalogue() {
    if (!large_) {
      std::vector<PluginSpec> specs;
      for (int i = 1; i <= 3; ++i) specs.push_back({"Large" + std::to_string(i), "large", 321 * kMegabyte});
      large_ = std::make_unique<Catalogue>("large", specs, scratch_.base());
    }
    return *large_;
  }
  Catalogue& singleCatalogue() {
    if (!single_) {
      single_ = std::make_unique<Catalogue>(
          "single",
          std::vector<PluginSpec>{{"Mid37", "large", 37 * kMegabyte},
                                  {"Big188", "large", 188 * kMegabyte},
                                  {"Huge958", "large", 958 * kMegabyte}},
          scratch_.base());
    }
    return *single_;
  }
  Catalogue& smallCatalogue() {
    if (!small_) small_ = std::make_unique<Catalogue>("small200", smallSpecs(200), scratch_.base());
    return *small_;
  }

  void header(const std::string& what, int rounds) {
    std::printf("\n%s; %d rounds\n", what.c_str(), rounds);
    std::fflush(stdout);
    load_.highestSinceMark();
  }

  // Ours, flushing (the default) or with CORVALYNTH_NO_FLUSH=1; with `peak`,
  // the highest peak memory of its runs is kept there.
  Side oursSide(Catalogue& catalogue, const std::vector<std::string>& names, bool flushing = true,
                double* peakMegabytes = nullptr) {
    return {flushing ? "ours" : "ours, no flush", [&catalogue, names, flushing, peakMegabytes] {
              const std::string root = catalogue.freshRoot("ours");
              std::vector<std::string> environment;
              if (!flushing) environment.push_back("CORVALYNTH_NO_FLUSH=1");
              const Run run = catalogue.ours(root, names, environment);
              catalogue.checkInstalled(root, names);
              if (peakMegabytes) *peakMegabytes = std::max(*peakMegabytes, run.peakMegabytes);
              return run.seconds;
            }};
  }
  Side referenceSide(Catalogue& catalogue, const std::vector<std::string>& names, Unpacker unpacker) {
    return {unpackerName(unpacker), [&catalogue, names, unpacker] {
              const std::string root = catalogue.freshRoot("peer");
              const Run run = catalogue.reference(root, names, unpacker);
              catalogue.checkInstalled(root, names);
              return run.seconds;
            }};
  }
  Side floorSide(Catalogue& catalogue, const std::vector<std::string>& names) {
    return {"floor", [packages = catalogue.packages(names)] {
              sync();  // as before every run: no writeback of the last install meanwhile
              return bench::measureInflateFloor(packages).seconds;
            }};
  }

  void packageRow(const std::string& measure, Catalogue& catalogue, const std::vector<std::string>& names, int rounds,
                  double target) {
    requireBsdtar();
    const bench::InflateFloor members = bench::measureInflateFloor(catalogue.packages(names));
    header(measure + ": " + megabytes(catalogue.packageMegabytes(names)) + " of packages, " +
               megabytes(static_cast<double>(members.bytes) / kMegabyte) + " in " + std::to_string(members.members) +
               " members",
           rounds);
    double peakMegabytes = 0;
    const auto times = alternate(
        rounds, {oursSide(catalogue, names, true, &peakMegabytes), referenceSide(catalogue, names, Unpacker::bsdtar),
                 referenceSide(catalogue, names, Unpacker::unzip), floorSide(catalogue, names),
                 oursSide(catalogue, names, false, &peakMegabytes)});
    rows_.push_back({measure, median(times[0]), {{"curl+bsdtar", median(times[1])}, {"curl+unzip", median(times[2])}},
                     median(times[3]), "floor", medianRatio(times[4], times[3]), target, load_.highestSinceMark(),
                     median(times[4]),
                     {{"ours' peak memory (highest of its runs)", peakMegabytes, kPeakMemoryTarget, " MB"}}});
    printRow(rows_.back());
  }

  test::TempRoot scratch_;
  int largeRounds_;
  int smallRounds_;
  bool tmpfs_ = false;
  LoadSampler load_;
  std::unique_ptr<Catalogue> large_, single_, small_;
  std::vector<Row> rows_;
};

bool wanted(const std::string& cases, const std::string& name) {
  std::size_t start = 0;
  while (start <= cases.size()) {
    const std::size_t end = std::min(cases.find(',', start), cases.size());
    if (cases.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  int plugins = 0;
  std::uint64_t megabytes = 963;
  int rounds = 0;
  std::string cases = "large,mid,sizes,small,warm,scale,durability";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--plugins") == 0) plugins = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--cases") == 0) cases = argv[i + 1];
  }
  using namespace corvalynth;
  try {
    Benchmark benchmark(rounds ? rounds : 5, rounds ? rounds : 5);
    if (plugins > 0) {
      benchmark.custom(plugins, std::max<std::uint64_t>(1, megabytes / static_cast<std::uint64_t>(plugins)));
    } else {
      if (wanted(cases, "large")) benchmark.large();
      if (wanted(cases, "mid")) benchmark.mid();
      if (wanted(cases, "sizes")) benchmark.sizes();
      if (wanted(cases, "small") || wanted(cases, "warm")) benchmark.small(wanted(cases, "small"), wanted(cases, "warm"));
      if (wanted(cases, "scale")) benchmark.scale();
      if (wanted(cases, "durability")) benchmark.durability();
    }
    benchmark.printTable();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
