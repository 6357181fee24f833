// Downloads a large file from the server stand-in through DownloadTask and
// with the curl command-line tool, alternating, and prints the median time
// ratio (ours / curl). Then fetches it once more through the online data
// loader, as a package install does, and prints this process's peak resident
// memory over all of it.
//
//   download_benchmark [--size <bytes>] [--rounds <n>]

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "server/OnlineDataLoader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A full transfer each time: the earlier copy and its side files go first.
void forget(const std::string& target) {
  for (const char* suffix : {"", ".meta", ".part"}) boost::filesystem::remove(target + suffix);
}

double downloadWithTask(const std::string& url, const std::string& target, std::uint64_t size) {
  forget(target);
  const auto start = Clock::now();
  auto task = boost::make_shared<DownloadTask>(utf8ToWide(url), target);
  task->execute();
  const double elapsed = seconds(Clock::now() - start);
  if (task->state() != TaskState::done || boost::filesystem::file_size(target) != size) {
    throw std::runtime_error("DownloadTask failed: " + wideToUtf8(task->error().toText()));
  }
  return elapsed;
}

double downloadWithCurl(const std::string& url, const std::string& target, std::uint64_t size) {
  forget(target);
  const auto start = Clock::now();
  const int status = test::runProcess({"curl", "--silent", "--show-error", "--fail", "--output", target, url});
  const double elapsed = seconds(Clock::now() - start);
  if (status != 0 || boost::filesystem::file_size(target) != size) throw std::runtime_error("curl failed");
  return elapsed;
}

// A package install asks the loader for the file and then uses only its path.
double loadThroughDataLoader(const test::StandInServer& server, const std::string& remote, std::uint64_t size) {
  test::writeFile(paths().dataFolder + "server.txt", server.baseUrl() + "\n");
  detail::reloadPaths();
  forget(cacheFilePath(L"Big.bin"));
  const auto start = Clock::now();
  auto loader = createOnlineDataLoader();
  auto future = loader->loadFile(utf8ToWide(remote), L"Big.bin", true, true);
  while (!isFinal(future->state())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double elapsed = seconds(Clock::now() - start);
  if (future->state() != TaskState::done || boost::filesystem::file_size(future->localPath()) != size) {
    throw std::runtime_error("the data loader failed: " + wideToUtf8(future->error().toText()));
  }
  return elapsed;
}

int run(std::uint64_t size, int rounds) {
  test::TempRoot sandbox;
  const std::string www = sandbox.base() + "/www";
  const std::string remote = "files/releases/Big.bin";
  std::printf("Preparing a %llu-byte file...\n", static_cast<unsigned long long>(size));
  test::makeLargeFile(www, remote, size);
  test::StandInServer server(www);
  const std::string url = server.url(remote);
  const std::string ours = sandbox.path("cache/Big.bin");
  const std::string theirs = sandbox.base() + "/curl/Big.bin";
  boost::filesystem::create_directories(sandbox.base() + "/curl");

  // One untimed transfer each warms the page cache and the server.
  downloadWithTask(url, ours, size);
  downloadWithCurl(url, theirs, size);

  std::vector<double> taskTimes;
  std::vector<double> curlTimes;
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first, so neither always meets a warmer machine.
    if (round % 2 == 0) {
      taskTimes.push_back(downloadWithTask(url, ours, size));
      curlTimes.push_back(downloadWithCurl(url, theirs, size));
    } else {
      curlTimes.push_back(downloadWithCurl(url, theirs, size));
      taskTimes.push_back(downloadWithTask(url, ours, size));
    }
    std::printf("round %d: DownloadTask %.3f s, curl %.3f s\n", round + 1, taskTimes.back(), curlTimes.back());
  }

  const double ratio = median(taskTimes) / median(curlTimes);
  std::printf("median DownloadTask %.3f s, median curl %.3f s\n", median(taskTimes), median(curlTimes));
  std::printf("median time ratio (ours / curl): %.3f (target <= 1.2)\n", ratio);
  std::printf("through the online data loader: %.3f s\n", loadThroughDataLoader(server, remote, size));
  const double peak = peakResidentMegabytes();
  std::printf("peak resident memory: %.1f MB (target <= 100 MB)\n", peak);
  return ratio <= 1.2 && peak <= 100.0 ? 0 : 1;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  std::uint64_t size = 500'000'000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) size = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
  }
  curl_global_init(CURL_GLOBAL_ALL);
  try {
    const int result = corvalynth::run(size, rounds);
    curl_global_cleanup();
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download_benchmark: %s\n", e.what());
    return 2;
  }
}
