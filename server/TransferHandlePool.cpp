#include "server/TransferHandlePool.h"

namespace corvalynth {

TransferHandlePool& TransferHandlePool::instance() {
  // Never destroyed: handles still waiting at exit close with the process,
  // after libcurl's global clean-up may have run.
  static TransferHandlePool* const pool = new TransferHandlePool;
  return *pool;
}

CurlHandle TransferHandlePool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CurlHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return CurlHandle(curl_easy_init());
}

void TransferHandlePool::release(CurlHandle handle) {
  if (!handle) return;
  // Drops every option of the request that used it (its callbacks, buffers
  // and header list), keeping connections and caches.
  curl_easy_reset(handle.get());
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
  // else the handle closes with its connections when `handle` goes
}

void TransferHandlePool::closeIdle() {
  std::vector<CurlHandle> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }
  // they close here, outside the lock
}

std::size_t TransferHandlePool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvalynth
