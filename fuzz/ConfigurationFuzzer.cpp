// "corvaLynth.conf" of the shared data folder: loaded, and saved back.

#include <boost/property_tree/exceptions.hpp>

#include "foundation/files/Paths.h"
#include "fuzz/FuzzSupport.h"
#include "repository/Configuration.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input goes to corvaLynth.conf inside the sandbox's data folder.
  const std::string file = fuzz::sandbox().dataFolder + "corvaLynth.conf";
  fuzz::writeFile(file, fuzz::bytesOf(data, size));
  // Only a ptree_error from either load or the save counts as a broken file; other exceptions
  // escape as crashes.
  try {
    const Configuration configuration = Configuration::load(file);
    configuration.save(fuzz::sandbox().dataFolder + "saved.conf");
    // A loaded configuration is saved and loaded again, and the second load must report
    // `configured`.
    if (!Configuration::load(fuzz::sandbox().dataFolder + "saved.conf").configured) fuzz::fail("saved file unread");
  } catch (const boost::property_tree::ptree_error&) {
    // a broken file
  }
  return 0;
}
