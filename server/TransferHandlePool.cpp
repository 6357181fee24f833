#include "server/TransferHandlePool.h"

namespace corvalynth {

TransferHandlePool& TransferHandlePool::instance() {
  // Never destroyed: handles still waiting at exit close with the process,
  // after libcurl's global clean-up may have run.
  static TransferHandlePool* const pool = new TransferHandlePool;
  return *pool;
}

CURL* TransferHandlePool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void TransferHandlePool::release(CURL* handle) {
  if (!handle) return;
  // Drops every option of the request that used it (its callbacks, buffers
  // and header list), keeping connections and caches.
  curl_easy_reset(handle);
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

void TransferHandlePool::closeIdle() {
  std::vector<CURL*> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }
  for (CURL* handle : closing) curl_easy_cleanup(handle);
}

std::size_t TransferHandlePool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvalynth
