#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/tasks/TaskQueue.h"
#include "server/DataLoader.h"

namespace corvalynth {

class DownloadTask;

// Downloads each file from the server into the download cache (conditional
// and resumed requests through DownloadTask) and then hands it out. A few
// downloads run at once, each on one of kLanes queues with its future right
// behind it. A lane runs its downloads in the order asked for, and a file
// whose download is still queued or running gets its next one on the same
// lane, so two downloads never write the same cache file at once; any other
// goes to the lane with the least work. Plain requests run on a queue of
// their own.
class OnlineDataLoader : public DataLoader {
 public:
  OnlineDataLoader();
  ~OnlineDataLoader() override;

  boost::shared_ptr<HTTPRequestTask> request(const std::wstring& path) override;
  boost::shared_ptr<FileFuture> loadFile(const std::wstring& remotePath, const std::wstring& localName,
                                         bool allowLocalCopy, bool useCache,
                                         const TransferLimits& limits = {}) override;

 private:
  class OnlineFileFuture;

  static constexpr std::size_t kLanes = 3;
  static constexpr std::int32_t kIdleSleepMs = 1000;

  struct Lane {
    TaskQueue queue{false, kIdleSleepMs};
    // The futures queued here that have not finished, by local name.
    std::vector<std::pair<std::wstring, boost::weak_ptr<FileFuture>>> unfinished;
  };

  // The lane where a download of `localName` is queued or running, else the
  // one with the fewest unfinished futures. Under mutex_.
  Lane& laneFor(const std::wstring& localName);

  std::array<Lane, kLanes> lanes_;
  TaskQueue requestQueue_;
  std::mutex mutex_;  // guards the lanes' records and futures_
  // Shared futures by local name, alive only while some caller holds them.
  std::map<std::wstring, boost::weak_ptr<FileFuture>> futures_;
};

boost::shared_ptr<OnlineDataLoader> createOnlineDataLoader();

}  // namespace corvalynth
