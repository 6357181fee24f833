#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "sdk/src/common/util/ScopedHandle.h"

namespace corvalynth {

using CurlHandle = ScopedHandle<CURL*, curl_easy_cleanup>;
using CurlHeaderList = ScopedHandle<curl_slist*, curl_slist_free_all>;

// The libcurl handles of finished requests, kept for the next ones: a handle
// keeps its open connections (HTTP keep-alive), its DNS answers and its TLS
// sessions, so that requests to the same server one after another do not
// connect anew each time. A handle serves one request at a time; requests
// on several threads take several handles. At most kMaxIdleHandles wait;
// a request limits its handle to kMaxConnectionsPerHandle open connections.
class TransferHandlePool {
 public:
  static constexpr std::size_t kMaxIdleHandles = 4;
  static constexpr long kMaxConnectionsPerHandle = 2;

  static TransferHandlePool& instance();

  // A handle with libcurl's default options; empty when none can be made.
  CurlHandle acquire();
  // Takes back a handle that acquire gave; its options go back to the
  // defaults (its connections stay open).
  void release(CurlHandle handle);
  // Closes every waiting handle and its connections; call before
  // curl_global_cleanup.
  void closeIdle();

  std::size_t idleCount() const;

 private:
  TransferHandlePool() = default;

  mutable std::mutex mutex_;
  std::vector<CurlHandle> idle_;
};

}  // namespace corvalynth
