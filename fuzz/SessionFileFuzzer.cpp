// The account "session" file of the shared data folder.

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/settings/JsonReader.h"
#include "fuzz/FuzzSupport.h"
#include "server/Session.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::sandbox();
  try {
    boost::property_tree::ptree tree;
    readJson(fuzz::bytesOf(data, size), tree, "session");
    Session::parse(tree);
  } catch (const boost::property_tree::ptree_error&) {
    // a broken file
  }
  return 0;
}
