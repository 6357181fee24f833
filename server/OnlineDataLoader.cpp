/*
 * Downloads files into the cache and hands them out through futures queued right behind their
 * DownloadTask on one of the lanes. Under mutex_, loadFile picks a lane with laneFor and queues
 * the download and then the OnlineFileFuture on that lane. It records the future in the lane's
 * unfinished list and, with useCache, as a weak pointer in futures_. A refused local name queues
 * only the refused future. The lane runs tasks in order, so when a future runs its download has
 * already ended, and the future either checks the cache file or reports the failure. Plain
 * requests go to requestQueue_, with the server URL put in front of the path.
 */
#include "server/OnlineDataLoader.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/ErrorHandler.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"

namespace corvalynth {

// Runs after its download on the same lane: hands out the fresh copy, or
// the one already in the cache when the download failed and that is allowed.
class OnlineDataLoader::OnlineFileFuture : public FileFuture {
 public:
  // allowLocalCopy lets run fall back to a copy already in the cache when the download did not end
  // done.
  OnlineFileFuture(std::string localPath, boost::shared_ptr<DownloadTask> download, bool allowLocalCopy)
      : FileFuture(std::move(localPath)), download_(std::move(download)), allowLocalCopy_(allowLocalCopy) {}

  // A refused future has no download; the download_ checks in downloadState, downloadError and
  // progress then give done, an empty error and 0.
  explicit OnlineFileFuture(Error refusal) : FileFuture({}) { refuse(std::move(refusal)); }

  // A future cancelled before it runs also stops its download.
  void cancel() override {
    FileFuture::cancel();
    if (download_) download_->cancel();
  }

  TaskState downloadState() const override { return download_ ? download_->state() : TaskState::done; }
  const Error& downloadError() const override { return download_ ? download_->error() : noError(); }
  float progress() const override { return download_ ? download_->downloadProgress() : 0.0f; }

  TaskState run() override {
    if (failIfRefused()) return TaskState::failed;
    // Any state other than done takes this path, not only failed.
    if (download_->state() != TaskState::done) {
      struct stat info {};
      // With allowLocalCopy false the message reads "Could not download b.pak."; with it true and
      // nothing at localPath, it ends ", and no local copy is available." lstat does not follow
      // links, so even a dangling symlink counts as a local copy.
      if (!allowLocalCopy_) return failDownload(L".");
      if (::lstat(localPath().c_str(), &info) != 0) return failDownload(L", and no local copy is available.");
    }
    // No progress pointer is passed; progress() reports the download's progress instead.
    return checkFile(nullptr);
  }

 private:
  static const Error& noError() {
    static const Error empty;
    return empty;
  }

  // Says which file could not be had; the download's own error (the cause)
  // names the address and what went wrong there, the fields where the file
  // comes from and where it is kept.
  TaskState failDownload(const std::wstring& ending) {
    const std::string path = localPath();
    // Takes the part after the last '/': ".../a/b.pak" gives "b.pak". With no '/', rfind gives
    // npos, npos + 1 wraps to 0, and the whole path is used.
    const std::wstring name = utf8ToWide(path.substr(path.rfind('/') + 1));
    Error error(L"Could not download " + name + ending,
                {{L"URL", maskSessionId(download_->url())}, {L"Path", utf8ToWide(path)}});
    error.cause = std::make_unique<Error>(download_->error());
    setError(std::move(error));
    return TaskState::failed;
  }

  boost::shared_ptr<DownloadTask> download_;
  bool allowLocalCopy_ = false;
};

// All three lanes and the request queue start working at once; each lane has its own worker.
OnlineDataLoader::OnlineDataLoader() : requestQueue_(false, kIdleSleepMs) {
  for (Lane& lane : lanes_) lane.queue.start();
  requestQueue_.start();
}

OnlineDataLoader::~OnlineDataLoader() = default;

boost::shared_ptr<HTTPRequestTask> OnlineDataLoader::request(const std::wstring& path) {
  auto task = boost::make_shared<HTTPRequestTask>(paths().serverUrl + path);
  requestQueue_.enqueue(task);
  return task;
}

boost::shared_ptr<FileFuture> OnlineDataLoader::loadFile(const std::wstring& remotePath, const std::wstring& localName,
                                                         bool allowLocalCopy, bool useCache,
                                                         const TransferLimits& limits) {
  std::lock_guard lock(mutex_);
  if (useCache) {
    const auto known = futures_.find(localName);
    if (known != futures_.end()) {
      // Only weak pointers are stored, so a future is reused only while some caller still holds
      // it. Once every holder drops it, the next call starts a new download.
      if (boost::shared_ptr<FileFuture> alive = known->second.lock()) return alive;
    }
  }

  Lane& lane = laneFor(localName);
  boost::shared_ptr<FileFuture> future;
  if (std::optional<Error> refusal = detail::checkLocalName(localName)) {
    future = boost::make_shared<OnlineFileFuture>(std::move(*refusal));
  } else {
    const std::string localPath = cacheFilePath(localName);
    // The download gets no extra headers and uses the caller's transfer limits.
    auto download = boost::make_shared<DownloadTask>(paths().serverUrl + remotePath, localPath, HeaderMap{}, limits);
    lane.queue.enqueue(download);
    future = boost::make_shared<OnlineFileFuture>(localPath, download, allowLocalCopy);
  }
  // Queued after its download on the same lane, so it runs only once that download has ended.
  lane.queue.enqueue(future);
  // Refused futures are recorded too, so laneFor counts them until they are final.
  lane.unfinished.emplace_back(localName, future);
  if (useCache) futures_[localName] = future;
  return future;
}

OnlineDataLoader::Lane& OnlineDataLoader::laneFor(const std::wstring& localName) {
  Lane* leastBusy = &lanes_.front();
  for (Lane& lane : lanes_) {
    // Expired and final entries are pruned first, so the sizes compared below count only work
    // still pending.
    std::erase_if(lane.unfinished, [](const auto& entry) {
      const boost::shared_ptr<FileFuture> future = entry.second.lock();
      return !future || isFinal(future->state());
    });
    for (const auto& entry : lane.unfinished) {
      // This returns early, before the remaining lanes are pruned. Keeping a name on the lane that
      // already holds it runs two downloads of the same cache file one after the other.
      if (entry.first == localName) return lane;
    }
    // Ties keep the earlier lane: with 2, 1 and 1 unfinished futures, the lane at index 1 is
    // picked; with all empty, the first lane is picked.
    if (lane.unfinished.size() < leastBusy->unfinished.size()) leastBusy = &lane;
  }
  return *leastBusy;
}

boost::shared_ptr<OnlineDataLoader> createOnlineDataLoader() {
  return boost::make_shared<OnlineDataLoader>();
}

}  // namespace corvalynth
