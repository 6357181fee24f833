// A second process for the session tests:
//   "hold <ms>"   takes the session lock, lets waiting processes go, prints
//                 "locked" and keeps the lock for <ms> milliseconds (0: until
//                 killed);
//   "save <id>"   writes the session file with that id and no users.
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "foundation/process/ProcessMutex.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/Session.h"

using namespace corvalynth;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  if (command == "hold") {
    ProcessMutex mutex;
    if (!mutex.lock(detail::sessionLockName())) return 1;
    mutex.releaseWaiters();
    std::cout << "locked" << std::endl;
    const int ms = std::stoi(argv[2]);
    if (ms == 0) {
      while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  if (command == "save") {
    boost::property_tree::ptree tree;
    tree.put("id", argv[2]);
    Session session;
    session.assign(*Session::parse(tree));
    return 0;
  }
  return 2;
}
