// A second process for the foundation tests: "log <text>" writes one
// information line; "compare <a> <b>" prints the natural order of two texts.
#include <iostream>
#include <string>

#include "foundation/Logging.h"
#include "foundation/TextLocale.h"
#include "sdk/src/common/util/TextUtils.h"

using namespace corvalynth;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "log" && argc == 3) {
    logInfo(utf8ToWide(argv[2]));
    return 0;
  }
  if (command == "compare" && argc == 4) {
    std::cout << localeCompare(utf8ToWide(argv[2]), utf8ToWide(argv[3])) << std::endl;
    return 0;
  }
  return 2;
}
