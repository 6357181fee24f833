// A second process for the foundation tests:
//   "log <text>"                 writes one information line;
//   "compare <a> <b>"            prints the natural order of two texts;
//   "mutex <name> <attempts>"    tries the process lock that many times: exit
//                                0 when an attempt took it, 1 when none did,
//                                3 when a failed attempt left the lock file open;
//   "hold <name>"                takes the process lock and keeps it until killed
//                                (exit 1 when it is not granted);
//   "folder-lock"                takes the data folder's lock, waiting for it,
//                                prints "locked" and keeps it until killed;
//   "try-folder-lock"            exit 0 when the data folder's lock is free,
//                                1 when another process holds it;
//   "record <out> <fifo> <args…>" writes its whole argv to <out> (each
//                                followed by NUL), then reads <fifo> to its end
//                                and exits with 5.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iostream>
#include <string>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/DataFolderLock.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/ProcessMutex.h"
#include "foundation/settings/TextLocale.h"
#include "sdk/src/common/util/TextUtils.h"

using namespace corvalynth;

namespace {

// How many descriptors of this process point at the file.
int openDescriptorsOf(const std::string& path) {
  char target[PATH_MAX];
  if (!realpath(path.c_str(), target)) return 0;
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  while (dirent* entry = readdir(folder)) {
    char linked[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), linked, sizeof linked - 1);
    if (length <= 0) continue;
    linked[length] = '\0';
    if (std::string(linked) == target) ++count;
  }
  closedir(folder);
  return count;
}

int tryMutex(const std::string& name, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    ProcessMutex mutex;
    if (mutex.lock(utf8ToWide(name))) return 0;
    if (mutex.isLocked()) return 4;
  }
  return openDescriptorsOf(accountFolder() + "." + name) == 0 ? 1 : 3;
}

int record(int argc, char** argv) {
  {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
  }
  int fifo = open(argv[3], O_RDONLY | O_CLOEXEC);
  char buffer[64];
  while (fifo >= 0 && read(fifo, buffer, sizeof buffer) > 0) {
  }
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "log" && argc >= 3) {
    for (int i = 2; i < argc; ++i) logInfo(utf8ToWide(argv[i]));
    return 0;
  }
  if (command == "compare" && argc == 4) {
    std::cout << localeCompare(utf8ToWide(argv[2]), utf8ToWide(argv[3])) << std::endl;
    return 0;
  }
  if (command == "mutex" && argc == 4) return tryMutex(argv[2], std::stoi(argv[3]));
  if (command == "hold" && argc == 3) {
    ProcessMutex mutex;
    if (!mutex.lock(utf8ToWide(argv[2]))) return 1;
    while (true) pause();
  }
  if (command == "folder-lock" && argc == 2) {
    DataFolderLock lock;
    std::cout << "locked" << std::endl;
    while (true) pause();
  }
  if (command == "try-folder-lock" && argc == 2) return DataFolderLock(DataFolderLock::Mode::tryOnly).ownsLock() ? 0 : 1;
  if (command == "record" && argc >= 4) return record(argc, argv);
  return 2;
}
