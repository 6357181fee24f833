/*
 * Keeps one process-wide ModuleRegistry behind a recursive mutex: instance makes it on first
 * request, and releaseInstance drops only the global reference.
 */
#include "services/ModuleRegistry.h"

#include <boost/make_shared.hpp>
#include <mutex>

namespace corvalynth {

namespace {

std::recursive_mutex& factoryMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

boost::shared_ptr<ModuleRegistry>& factory() {
  static boost::shared_ptr<ModuleRegistry> instance;
  return instance;
}

}  // namespace

boost::shared_ptr<ModuleRegistry> ModuleRegistry::instance() {
  std::lock_guard guard(factoryMutex());
  // After releaseInstance, the next call makes a new, empty registry.
  if (!factory()) factory() = boost::make_shared<ModuleRegistry>();
  return factory();
}

void ModuleRegistry::releaseInstance() {
  std::lock_guard guard(factoryMutex());
  factory().reset();
}

}  // namespace corvalynth
