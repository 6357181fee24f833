// A ".conf" settings file (an account's own, or the shared data folder's of
// earlier versions): its switches read, and the text a change of one of them
// writes.

#include <boost/optional.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/settings/SettingsFile.h"
#include "fuzz/FuzzSupport.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::sandbox();
  const boost::property_tree::ptree tree = detail::parseSettings(fuzz::bytesOf(data, size));
  for (const wchar_t* key : {L"showPreviewVersions", L"update.beta", L"a.b.c"}) {
    detail::settingValue(tree, key);
    try {
      detail::settingsWithSwitch(tree, key, true);
    } catch (const boost::property_tree::ptree_error&) {
      // a key path through a member holding a value: nothing is written
    }
  }
  return 0;
}
