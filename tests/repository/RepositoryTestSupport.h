#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>

namespace corvalynth::test {

// A property tree from JSON text.
boost::property_tree::ptree jsonTree(const std::string& json);

// Writes "<bundlePath>/Contents/Info.plist" with the version text (none when empty).
void writeBundle(const std::string& bundlePath, const std::string& version);

}  // namespace corvalynth::test
