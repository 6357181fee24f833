#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <string>

#include "foundation/tasks/TaskQueue.h"
#include "server/DataLoader.h"

namespace corvalynth {

// Hands out the files of the download cache without any network access
// (offline mode, or after an offline payload was unpacked into the cache).
class OfflineDataLoader : public DataLoader {
 public:
  OfflineDataLoader();
  ~OfflineDataLoader() override;

  // Always empty: there is no server to ask.
  boost::shared_ptr<HTTPRequestTask> request(const std::wstring& path) override;
  // The remote path and allowLocalCopy play no part here.
  boost::shared_ptr<FileFuture> loadFile(const std::wstring& remotePath, const std::wstring& localName,
                                         bool allowLocalCopy, bool useCache,
                                         const TransferLimits& limits = {}) override;

 private:
  class OfflineFileFuture;

  TaskQueue queue_;
  std::mutex futuresMutex_;
  // Shared futures by local name, kept for the loader's whole life.
  std::map<std::wstring, boost::shared_ptr<FileFuture>> futures_;
};

boost::shared_ptr<OfflineDataLoader> createOfflineDataLoader();

}  // namespace corvalynth
