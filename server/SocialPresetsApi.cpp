#include "server/SocialPresetsApi.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <memory>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/Session.h"

namespace corvalynth {

namespace socialapi {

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

std::wstring cloudSetting(const std::string& prefix, const wchar_t* fallback) {
  const std::string path = joinPath(paths().dataFolder, "cloud.txt");
  boost::system::error_code error;
  if (boost::filesystem::exists(path, error)) {
    std::istringstream in(readWholeFile(path, error));
    std::string line;
    while (in && std::getline(in, line)) {
      if (line.compare(0, prefix.size(), prefix) == 0) return utf8ToWide(line.substr(prefix.size()));
    }
  }
  return fallback;
}

void copySessionId() {
  const boost::shared_ptr<Session> session = Session::get();
  if (globalClient && session) globalClient->setSessionId(session->id());
}

}  // namespace

std::wstring cloudApiBaseUrl() {
  return cloudSetting("api=", kDefaultCloudApiBaseUrl);
}

std::wstring cloudDownloadBaseUrl() {
  return cloudSetting("download=", kDefaultCloudDownloadBaseUrl);
}

void createSocialPresetsApi() {
  const std::wstring apiBaseUrl = cloudApiBaseUrl();
  const std::wstring downloadBaseUrl = cloudDownloadBaseUrl();
  globalClient = boost::make_shared<socialapi::SocialPresetsApi>(apiBaseUrl, downloadBaseUrl);
  if (!sessionSubscription) sessionSubscription = std::make_unique<EventTokenProvider>();
  if (const boost::shared_ptr<Session> session = Session::get()) {
    session->changed.then(sessionSubscription->getToken(), &copySessionId);
  }
  copySessionId();
}

void releaseSocialPresetsApi() {
  sessionSubscription.reset();
  globalClient.reset();
}

boost::shared_ptr<socialapi::SocialPresetsApi> socialPresetsApi() {
  return globalClient;
}

}  // namespace corvalynth
