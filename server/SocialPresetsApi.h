#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace corvalynth {

namespace socialapi {

// The client of the maker's cloud service for presets: its two endpoints,
// the boundary of multipart bodies and a copy of the account's session id.
// No request goes through it yet.
class SocialPresetsApi {
 public:
  SocialPresetsApi(std::wstring apiBaseUrl, std::wstring downloadBaseUrl);

  void setSessionId(const std::wstring& sessionId) { sessionId_ = sessionId; }

  const std::wstring& apiBaseUrl() const { return apiBaseUrl_; }
  const std::wstring& downloadBaseUrl() const { return downloadBaseUrl_; }
  const std::wstring& boundary() const { return boundary_; }
  const std::wstring& boundaryDelimiter() const { return boundaryDelimiter_; }
  const std::wstring& sessionId() const { return sessionId_; }

 private:
  std::wstring apiBaseUrl_;
  std::wstring downloadBaseUrl_;
  std::wstring boundary_;
  std::wstring boundaryDelimiter_;
  std::wstring sessionId_;
};

}  // namespace socialapi

// The built-in endpoints, used unless "cloud.txt" names others.
inline constexpr wchar_t kDefaultCloudApiBaseUrl[] = L"https://cloud.corvalynth.com/api";
inline constexpr wchar_t kDefaultCloudDownloadBaseUrl[] = L"https://cloud.corvalynth.com/download";

// The endpoints: the rest of the first line of "cloud.txt" in the data folder
// that begins "api=" (or "download="), untrimmed; the built-in one otherwise,
// and also when the file belongs to another account than this one or root, or
// others may change it (logged).
std::wstring cloudApiBaseUrl();
std::wstring cloudDownloadBaseUrl();

// Makes the process-wide client, which from then on keeps the id of the
// process-wide account session. Called by the service set-up after the
// session exists; main thread.
void createSocialPresetsApi();
void releaseSocialPresetsApi();
// The process-wide client, or empty.
boost::shared_ptr<socialapi::SocialPresetsApi> socialPresetsApi();

}  // namespace corvalynth
