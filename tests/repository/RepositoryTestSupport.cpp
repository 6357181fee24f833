/*
 * Test helpers: jsonTree parses JSON text into a property tree and throws on bad input, and
 * writeBundle creates a bundle folder holding a minimal Info.plist.
 */
#include "tests/repository/RepositoryTestSupport.h"

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "tests/support/TempRoot.h"

namespace corvalynth::test {

boost::property_tree::ptree jsonTree(const std::string& json) {
  boost::property_tree::ptree tree;
  std::istringstream in(json);
  boost::property_tree::read_json(in, tree);
  return tree;
}

void writeBundle(const std::string& bundlePath, const std::string& version) {
  std::string entries = "<key>CFBundleName</key><string>Bundle</string>\n";
  // An empty version leaves out CFBundleShortVersionString, giving a bundle with no readable
  // version.
  if (!version.empty()) entries += "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n";
  writeFile(bundlePath + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
                "</dict>\n</plist>\n");
}

}  // namespace corvalynth::test
