#include "services/ModletFactory.h"

#include <boost/make_shared.hpp>
#include <mutex>

namespace corvalynth {

namespace {

std::recursive_mutex& factoryMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

boost::shared_ptr<ModletFactory>& factory() {
  static boost::shared_ptr<ModletFactory> instance;
  return instance;
}

}  // namespace

boost::shared_ptr<ModletFactory> ModletFactory::instance() {
  std::lock_guard guard(factoryMutex());
  if (!factory()) factory() = boost::make_shared<ModletFactory>();
  return factory();
}

void ModletFactory::releaseInstance() {
  std::lock_guard guard(factoryMutex());
  factory().reset();
}

}  // namespace corvalynth
