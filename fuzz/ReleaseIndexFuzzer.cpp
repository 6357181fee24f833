// The release index as the server or the download cache gives it: the parse
// into releases and plug-ins, and the plug-in list written from it.

#include <boost/make_shared.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include "fuzz/FuzzSupport.h"
#include "repository/ReleaseIndex.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::sandbox();
  static const auto configuration = boost::make_shared<Configuration>();
  PluginList plugins;
  ReleaseList releases;
  try {
    const auto chosen = parseReleaseIndex(fuzz::bytesOf(data, size), configuration, plugins, releases);
    if (chosen) formatPluginList(*chosen);
  } catch (const boost::property_tree::ptree_error&) {
    return 0;  // a broken index
  }
  for (std::size_t i = 1; i < releases.size(); ++i) {
    if (releases[i - 1].version < releases[i].version) fuzz::fail("releases out of order");
  }
  for (const auto& plugin : plugins) {
    if (plugin->id().empty() || plugin->fileName().empty()) fuzz::fail("a plug-in without a name");
  }
  return 0;
}
