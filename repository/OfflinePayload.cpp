/*
 * Finds the offline payload as the ".payload" file beside the running bundle and unzips it into
 * the download cache folder. findPayload both builds that path and refuses when the bundle is the
 * installer copy, so the check and the deploy share one rule. The public functions and
 * PayloadDeployTask pass paths().bundlePath to the detail functions, which tests call with a path
 * of their own.
 */
#include "repository/OfflinePayload.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

const std::wstring kPayloadFileName = L".payload";

namespace {

// The payload's path, or nothing when the running bundle is the installer copy.
bool findPayload(const std::string& bundlePath, std::string& payloadPath) {
  if (isSameFile(bundlePath, installerAppPath(paths()))) {
    logInfo(L"Skipping payload check since launched from corvaLynth folder");
    return false;
  }
  // For a bundle at "/Applications/X.app" the parent is "/Applications", so the payload looked for
  // is "/Applications/.payload".
  payloadPath = joinPath(boost::filesystem::path(bundlePath).parent_path().string(), wideToUtf8(kPayloadFileName));
  return true;
}

bool isPresent(const std::string& payloadPath) {
  const boost::filesystem::file_status status = boost::filesystem::status(payloadPath);  // throws on odd failures
  // status follows links, so a link to nothing reads as absent without throwing; a folder named
  // ".payload" counts as absent too.
  return boost::filesystem::exists(status) && !boost::filesystem::is_directory(status);
}

}  // namespace

namespace detail {

bool hasOfflinePayload(const std::string& bundlePath) {
  std::string payloadPath;
  return findPayload(bundlePath, payloadPath) && isPresent(payloadPath);
}

void deployOfflinePayload(const std::string& bundlePath) {
  std::string payloadPath;
  if (!findPayload(bundlePath, payloadPath)) return;
  if (!isPresent(payloadPath)) {
    logInfo(L"No payload found, continuing in online mode.");
    return;
  }
  const std::string target = downloadCacheFolder();
  std::ostringstream line;
  line << "Deploying payload from " << payloadPath << " to " << boost::filesystem::path(target);
  logInfo(utf8ToWide(line.str()));
  // Packages are used only when no other account may change them.
  unzipFile(payloadPath, L"", target, true);
}

}  // namespace detail

bool hasOfflinePayload() {
  return detail::hasOfflinePayload(paths().bundlePath);
}

void deployOfflinePayload() {
  detail::deployOfflinePayload(paths().bundlePath);
}

TaskState PayloadDeployTask::run() {
  // An exception from the unzip leaves run, so done is returned only once the payload was
  // unpacked, found absent or skipped.
  deployOfflinePayload();
  return TaskState::done;
}

}  // namespace corvalynth
