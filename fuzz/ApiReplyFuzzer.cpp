// The JSON replies of the account requests.

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/settings/JsonReader.h"
#include "fuzz/FuzzSupport.h"
#include "server/ServerApi.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made on the first call only: it points CORVALYNTH_ROOT and HOME into a temporary folder before
  // the reply readers run.
  fuzz::sandbox();
  try {
    boost::property_tree::ptree reply;
    readJson(fuzz::bytesOf(data, size), reply);
    // Both readers take the same tree; only ptree_error counts as a refused reply, and anything
    // else escapes as a crash.
    replySession(reply);
    replyResponseTexts(reply);
  } catch (const boost::property_tree::ptree_error&) {
    // an unusable reply
  }
  return 0;
}
