#pragma once

#include <boost/shared_ptr.hpp>
#include <optional>
#include <string>

#include "server/FileFuture.h"
#include "server/HTTPRequestTask.h"

namespace corvalynth {

// Where the installer gets its release files (the release index, plug-in,
// preset and dependency packages): online through the download cache, or
// offline from the cache alone. Calls of one loader come from one thread at
// a time or are serialised by the loader itself.
class DataLoader {
 public:
  virtual ~DataLoader() = default;

  // A GET of the server base URL followed by `path`, already queued; empty
  // when no request is possible (offline).
  virtual boost::shared_ptr<HTTPRequestTask> request(const std::wstring& path) = 0;

  // The file `remotePath` (relative to the server base URL) under the name
  // `localName` in the download cache, as a future that is already queued.
  // With `allowLocalCopy` the copy already in the cache serves when the
  // download fails; with `useCache` callers asking for the same local name
  // share one future. `limits` bound the download (a small file such as the
  // release index has a size limit and a deadline).
  virtual boost::shared_ptr<FileFuture> loadFile(const std::wstring& remotePath, const std::wstring& localName,
                                                 bool allowLocalCopy, bool useCache,
                                                 const TransferLimits& limits = {}) = 0;
};

// The download cache's path of a local name: "<data folder>cache/<name>".
std::string cacheFilePath(const std::wstring& localName);

namespace detail {
// A local name must be one plain file name; otherwise the reason it is refused.
std::optional<Error> checkLocalName(const std::wstring& localName);
}  // namespace detail

}  // namespace corvalynth
