/*
 * Serves files from the download cache without touching the network. loadFile builds an
 * OfflineFileFuture for the local name's cache path, or a refused one when detail::checkLocalName
 * objects to the name, and queues it on the single queue started by the constructor. When it runs,
 * the future fails at once if it was refused. Otherwise it checks the cached file and lets
 * checkFile write its progress into an atomic that progress() reads. With useCache, futures are
 * kept in futures_ by local name under futuresMutex_, and later calls get the same one back.
 */
#include "server/OfflineDataLoader.h"

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace corvalynth {

namespace {
constexpr std::int32_t kOfflineIdleSleepMs = 1000;
}  // namespace

// Reads the cached file through in chunks, reporting the fraction read.
class OfflineDataLoader::OfflineFileFuture : public FileFuture {
 public:
  explicit OfflineFileFuture(std::string localPath) : FileFuture(std::move(localPath)) {}
  // The refused future has an empty path; run returns failed before the path is ever used.
  explicit OfflineFileFuture(Error refusal) : FileFuture({}) { refuse(std::move(refusal)); }

  // Nothing is downloaded here, so the download state is always done and its error is one shared
  // empty Error that lives for the whole program.
  TaskState downloadState() const override { return TaskState::done; }
  const Error& downloadError() const override {
    static const Error empty;
    return empty;
  }
  float progress() const override { return progress_.load(); }

  TaskState run() override {
    if (failIfRefused()) return TaskState::failed;
    boost::filesystem::file_size(localPath());  // a missing file fails the future here
    return checkFile(&progress_);
  }

 private:
  std::atomic<float> progress_{0.0f};
};

// The worker starts at once, so futures queued by loadFile run without any further call.
OfflineDataLoader::OfflineDataLoader() : queue_(false, kOfflineIdleSleepMs) {
  queue_.start();
}

OfflineDataLoader::~OfflineDataLoader() = default;

boost::shared_ptr<HTTPRequestTask> OfflineDataLoader::request(const std::wstring&) {
  return {};
}

// With useCache, a known name returns the stored future as it is, even one that already finished
// or failed, since entries are never removed. Without useCache, every call makes and queues a new
// future and stores nothing.
boost::shared_ptr<FileFuture> OfflineDataLoader::loadFile(const std::wstring&, const std::wstring& localName, bool,
                                                          bool useCache, const TransferLimits&) {
  std::lock_guard lock(futuresMutex_);
  if (useCache) {
    const auto known = futures_.find(localName);
    if (known != futures_.end()) return known->second;
  }
  boost::shared_ptr<FileFuture> future;
  if (std::optional<Error> refusal = detail::checkLocalName(localName)) {
    future = boost::make_shared<OfflineFileFuture>(std::move(*refusal));
  } else {
    future = boost::make_shared<OfflineFileFuture>(cacheFilePath(localName));
  }
  queue_.enqueue(future);
  if (useCache) futures_[localName] = future;
  return future;
}

boost::shared_ptr<OfflineDataLoader> createOfflineDataLoader() {
  return boost::make_shared<OfflineDataLoader>();
}

}  // namespace corvalynth
