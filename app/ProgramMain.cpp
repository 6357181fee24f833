#include "app/ProgramMain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/DiskImage.h"
#include "app/RunInstaller.h"
#include "desktop/window/MenuItem.h"
#include "foundation/files/DataFolderLock.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/RootsEnvironment.h"
#include "privileged/CommandClientProcess.h"
#include "privileged/CommandScope.h"
#include "privileged/FileCommands.h"
#include "repository/Configuration.h"
#include "repository/ConfiguredFoldersReader.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// The configuration's folders as the privileged copy takes them.
std::vector<std::string> configuredFolders() {
  static ConfiguredFoldersReader reader(configurationFilePath());
  return reader.folders();
}

}  // namespace

int program_main(int argc, char** argv) {
  // Before anything reads the environment: the sandbox root as every later
  // path takes it, and for a root process nothing of another account's.
  if (const std::string problem = makeSandboxRootAbsolute(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  dropCallersEnvironmentForRoot();
  pinLocalTimeZone();
  logLevel = 2;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--logInfo") == 0) logLevel = 2;
  }
  // The privileged command client started by the installer: nothing else runs.
  // It may act in the folders the configuration names, and judges those of a
  // configuration it is asked to put in place.
  setConfiguredFoldersReader(configuredFolders);
  setConfigurationTextReader(ConfiguredFoldersReader::foldersOfText);
  // The tests' shorter wait for the installations' lock: it only lets a
  // process (the privileged copy too) give up its own waits sooner.
  DataFolderLock::applyWaitSetting();
  if (const std::optional<int> code = runCommandClientRole(argc, argv)) return *code;

  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8ToWide(argv[i]));
  logInfo(L"Raw command line arguments: " + formatWordList(arguments));
  for (const std::wstring& word : diskImageArguments()) {
    if (word == L"--logInfo") logLevel = 2;
    arguments.push_back(word);
  }
  logInfo(L"Full command line arguments: " + formatWordList(arguments));
  // The program's own menu, carried by every window: "Quit <process>", Ctrl+Q.
  platform::installApplicationMenu(utf8ToWide(program_invocation_short_name));
  return runInstaller(arguments);
}

}  // namespace corvalynth
