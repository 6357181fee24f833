#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <map>
#include <mutex>
#include <string>

#include "foundation/tasks/TaskQueue.h"
#include "server/DataLoader.h"

namespace corvalynth {

class DownloadTask;

// Downloads each file from the server into the download cache (conditional
// and resumed requests through DownloadTask) and then hands it out. Every
// download and future runs on one queue, in the order asked for, so two
// downloads never write the same cache file at once; plain requests run on a
// second queue.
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

  TaskQueue queue_;
  TaskQueue requestQueue_;
  std::mutex futuresMutex_;
  // Shared futures by local name, alive only while some caller holds them.
  std::map<std::wstring, boost::weak_ptr<FileFuture>> futures_;
};

boost::shared_ptr<OnlineDataLoader> createOnlineDataLoader();

}  // namespace corvalynth
