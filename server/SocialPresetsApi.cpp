/*
 * Sets up the process-wide social presets client. Its API and download base URLs come from the
 * "api=" and "download=" lines of cloud.txt in the data folder, with built-in defaults when a line
 * is missing. The client is subscribed to the global session's changed event, so each change
 * copies the session id into it, and the id is also copied once at creation.
 * releaseSocialPresetsApi ends the subscription and drops the client.
 */
#include "server/SocialPresetsApi.h"

#include <boost/make_shared.hpp>
#include <memory>
#include <sstream>

#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/Session.h"

namespace corvalynth {

namespace socialapi {

// The delimiter is the boundary with "--" before it, the form a multipart body uses between its
// parts.
SocialPresetsApi::SocialPresetsApi(std::wstring apiBaseUrl, std::wstring downloadBaseUrl)
    : apiBaseUrl_(std::move(apiBaseUrl)),
      downloadBaseUrl_(std::move(downloadBaseUrl)),
      boundary_(L"fc19e45f-2080-47f4-8e43-0a59b5c5fe8d"),
      boundaryDelimiter_(L"--" + boundary_) {}

}  // namespace socialapi

namespace {

boost::shared_ptr<socialapi::SocialPresetsApi> globalClient;
// Owns the client's subscription to the session's `changed`.
std::unique_ptr<EventTokenProvider> sessionSubscription;

// The file names where the account's session id goes: it counts only when
// no other account may have written it.
std::string readCloudFile() {
  boost::system::error_code error;
  std::string text;
  // An untrusted file only logs a warning; whatever text readTrustedFile left is returned, and the
  // error code is not examined.
  if (readTrustedFile(joinPath(paths().dataFolder, "cloud.txt"), text, error) == TrustedRead::untrusted) {
    logWarning(untrustedFileWarning("cloud.txt"));
  }
  return text;
}

// The first line starting with the prefix wins: "api=X" followed by "api=Y" gives "X". With no
// such line, the fallback is returned.
std::wstring cloudSetting(const std::string& text, const std::string& prefix, const wchar_t* fallback) {
  std::istringstream in(text);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return utf8ToWide(line.substr(prefix.size()));
  }
  return fallback;
}

void copySessionId() {
  const boost::shared_ptr<Session> session = Session::get();
  // With no client or no global session, nothing is copied.
  if (globalClient && session) globalClient->setSessionId(session->id());
}

}  // namespace

std::wstring cloudApiBaseUrl() {
  return cloudSetting(readCloudFile(), "api=", kDefaultCloudApiBaseUrl);
}

std::wstring cloudDownloadBaseUrl() {
  return cloudSetting(readCloudFile(), "download=", kDefaultCloudDownloadBaseUrl);
}

void createSocialPresetsApi() {
  // cloud.txt is read once here for both settings, while each of the two getters above reads it on
  // its own.
  const std::string cloudFile = readCloudFile();
  const std::wstring apiBaseUrl = cloudSetting(cloudFile, "api=", kDefaultCloudApiBaseUrl);
  const std::wstring downloadBaseUrl = cloudSetting(cloudFile, "download=", kDefaultCloudDownloadBaseUrl);
  globalClient = boost::make_shared<socialapi::SocialPresetsApi>(apiBaseUrl, downloadBaseUrl);
  // The provider is kept until releaseSocialPresetsApi, and dropping it ends the subscription.
  if (!sessionSubscription) sessionSubscription = std::make_unique<EventTokenProvider>();
  if (const boost::shared_ptr<Session> session = Session::get()) {
    // Without a global session no subscription is made, and the copy below sets no id.
    session->changed.then(sessionSubscription->getToken(), &copySessionId);
  }
  copySessionId();
}

void releaseSocialPresetsApi() {
  // The subscription ends before the client is dropped.
  sessionSubscription.reset();
  globalClient.reset();
}

boost::shared_ptr<socialapi::SocialPresetsApi> socialPresetsApi() {
  return globalClient;
}

}  // namespace corvalynth
