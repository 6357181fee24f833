/*
 * Writes a file with the owner file mode. If the process already runs as the installation owner,
 * it writes the file in place. Otherwise it writes a draft into the user cache folder. Three
 * administrator tasks then delete any staged copy beside the target, copy the draft to that staged
 * name, and move it over the target. The draft is removed in every case, and the first failing
 * task's error is thrown afterwards.
 */
#include "privileged/RootOwnedFile.h"

#include <boost/filesystem/operations.hpp>
#include <boost/shared_ptr.hpp>
#include <optional>
#include <stdexcept>

#include "foundation/files/FileSystem.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "privileged/CommandTask.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

void writeRootOwnedFile(CommandClient& client, const std::string& path, const std::string& content) {
  if (runsAsInstallationOwner()) {
    writeFileAtomically(path, content, kOwnerFileMode);
    return;
  }
  const boost::filesystem::path target(path);
  const std::string name = target.filename().string();
  const std::string draft = paths().userCacheFolder + name;
  writeFileAtomically(draft, content, kOwnerFileMode);
  // The staged copy sits in the target's own folder, so the final move is a rename within that
  // folder.
  const std::string staged = (target.parent_path() / ("." + name + ".new")).string();
  const boost::shared_ptr<CommandTask> steps[] = {CommandTask::deletePath(client, staged),
                                                  CommandTask::copyFiles(client, draft, staged),
                                                  CommandTask::movePath(client, staged, path)};
  std::optional<std::string> failure;
  // The steps run in order and stop at the first one that does not finish as done.
  for (const boost::shared_ptr<CommandTask>& step : steps) {
    step->requireAdministrator();
    step->runUntilDone();
    if (step->state() != TaskState::done) {
      failure = wideToUtf8(step->error().toText());
      break;
    }
  }
  // A failure to remove the draft is ignored, so it never hides the step's error.
  boost::system::error_code ignored;
  boost::filesystem::remove(draft, ignored);
  if (failure) throw std::runtime_error(*failure);
}

}  // namespace corvalynth
