/*
 * Runs the shared services' set-up and teardown under one recursive mutex, counting nested
 * initServices and shutdownServices calls so that only the outermost pair does the work.
 */
#include "services/Services.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>

#include "foundation/files/FileWatcher.h"
#include "foundation/files/Resource.h"
#include "foundation/loop/HeartBeat.h"
#include "foundation/tasks/ProcessTaskQueues.h"
#include "server/Session.h"
#include "server/SocialPresetsApi.h"
#include "server/TransferHandlePool.h"
#include "services/ModuleRegistry.h"
#include "ui/core/ColorTable.h"
#include "ui/core/Graphics.h"

namespace corvalynth {

namespace {

std::recursive_mutex servicesMutex;
// Calls of initServices not yet matched by shutdownServices; it is only read or changed while
// servicesMutex is held.
std::int64_t servicesCount = 0;

void setUpServices() {
  createHeartBeat();
  createProcessTaskQueues();
  FileWatcher::startPolling();
  initResourceFolder();
  ui::loadColors();
  initGraphics();
  ModuleRegistry::instance();
  Session::createInstance();
  createSocialPresetsApi();
  curl_global_init(CURL_GLOBAL_ALL);
}

void tearDownServices() {
  FileWatcher::stopPolling();
  releaseFontCaches();
  releaseResources();
  ModuleRegistry::releaseInstance();
  releaseProcessTaskQueues();
  destroyHeartBeat();
  Session::releaseInstance();
  releaseSocialPresetsApi();
  // Waiting libcurl handles close here, before curl_global_cleanup on the next line, as the pool
  // requires.
  TransferHandlePool::instance().closeIdle();
  curl_global_cleanup();
}

}  // namespace

void initServices() {
  std::lock_guard guard(servicesMutex);
  if (servicesCount == 0) setUpServices();
  ++servicesCount;
}

void shutdownServices() {
  std::lock_guard guard(servicesMutex);
  // Compares the value from before the decrement: with two nested inits, the first shutdown leaves
  // 1, and the second sees 1 and tears down.
  if (servicesCount-- == 1) tearDownServices();
}

}  // namespace corvalynth
