#pragma once

#include <string>

#include "foundation/tasks/Task.h"

namespace corvalynth {

// The offline payload: a zip file named ".payload" beside the application
// bundle holding download-cache files, unpacked into the data folder's
// "cache". Neither operation looks for it when the running application is the
// installer copy in the data folder.
extern const std::wstring kPayloadFileName;

bool hasOfflinePayload();
// Unpacks the payload into the cache, deleting the ".meta" side file of each
// file it writes; logs and returns when there is none. Throws what unzipFile throws.
void deployOfflinePayload();

// Runs deployOfflinePayload; done when it returns, failed when it throws.
class PayloadDeployTask : public Task {
 public:
  TaskState run() override;
};

namespace detail {
// The same for a given running bundle (tests run outside any bundle).
bool hasOfflinePayload(const std::string& bundlePath);
void deployOfflinePayload(const std::string& bundlePath);
}  // namespace detail

}  // namespace corvalynth
