#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace corvalynth {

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

  // A handle with libcurl's default options; nullptr when none can be made.
  CURL* acquire();
  // Takes back a handle that acquire gave; its options go back to the
  // defaults (its connections stay open).
  void release(CURL* handle);
  // Closes every waiting handle and its connections; call before
  // curl_global_cleanup.
  void closeIdle();

  std::size_t idleCount() const;

 private:
  TransferHandlePool() = default;

  mutable std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace corvalynth
