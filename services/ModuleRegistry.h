#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <map>
#include <string>

namespace corvalynth {

// A process-wide registry that the service set-up creates and the shutdown
// drops. Nothing registers in it yet.
class ModuleRegistry : public boost::enable_shared_from_raw {
 public:
  // The process-wide factory, created on first request.
  static boost::shared_ptr<ModuleRegistry> instance();
  // Drops the process-wide reference; the factory goes with its last holder.
  static void releaseInstance();

  const std::map<std::string, std::string>& entries() const { return entries_; }
  const std::string& name() const { return name_; }

 private:
  std::map<std::string, std::string> entries_;
  std::string name_;
};

}  // namespace corvalynth
