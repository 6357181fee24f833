/*
 * Stands in for the windowed installer: it takes every run object, uses none, and tells the user
 * to run unattended instead.
 */
#include "app/InteractiveInstaller.h"

#include <iostream>
#include <string>

#include "foundation/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

void runInteractiveInstaller(const boost::shared_ptr<ErrorHandler>&, const boost::shared_ptr<ServerApi>&,
                             const boost::shared_ptr<TaskExecutor>&, const boost::shared_ptr<StartupInfo>&,
                             const boost::shared_ptr<AffiliateManager>&, const boost::shared_ptr<NamedPipe>&,
                             const boost::shared_ptr<CommandClient>&, const boost::shared_ptr<DataLoader>&) {
  // Written to the log and to standard error, since no window shows it.
  const std::string text = "This build has no windowed installer. Use --quiet install, uninstall or sync.";
  logInfo(utf8ToWide(text));
  std::cerr << text << std::endl;
}

}  // namespace corvalynth
