/*
 * Builds the account requests and reads their replies. ServerApi queues a GET of "data/" plus the
 * query below the server URL, and then the matching future on the same queue; every query value
 * passes through urlEncode. When the future runs, a request that did not end done becomes a
 * "Request failed." error whose cause is the request's own error. Otherwise the body is read as
 * JSON and handed to handleResponse. By default this assigns the reply's session to the future's
 * session, which saves it to the session file. claimInstall also collects the reply's response
 * texts.
 */
#include "server/ServerApi.h"

#include <boost/property_tree/ptree.hpp>

#include "foundation/files/Paths.h"
#include "foundation/settings/JsonReader.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

// Works on UTF-8 bytes, so one non-ASCII character becomes several escapes. Example: "a b" gives
// "a%20b".
std::wstring urlEncode(const std::wstring& text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::wstring encoded;
  for (const unsigned char byte : wideToUtf8(text)) {
    const bool letterOrDigit = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
    if (letterOrDigit || std::wstring_view(L"-_.!~*()").find(static_cast<wchar_t>(byte)) != std::wstring_view::npos) {
      encoded += static_cast<wchar_t>(byte);
    } else {
      encoded += L'%';
      // byte >> 4 is the high nibble and byte & 0xF the low one: the byte 0x2F ('/') gives "%2f".
      encoded += static_cast<wchar_t>(kHexDigits[byte >> 4]);
      encoded += static_cast<wchar_t>(kHexDigits[byte & 0xF]);
    }
  }
  return encoded;
}

ApiRequestFuture::ApiRequestFuture(boost::shared_ptr<HTTPRequestTask> httpRequest) : request(std::move(httpRequest)) {}

TaskState ApiRequestFuture::run() {
  // Any state other than done counts as failure, not only failed.
  if (request->state() != TaskState::done) {
    // The URL carries the session id, which never goes into an error.
    Error failure(L"Request failed.", {{L"URL", maskSessionId(request->url())}});
    failure.cause = std::make_unique<Error>(request->error());
    setError(std::move(failure));
    return TaskState::failed;
  }
  boost::property_tree::ptree reply;
  readJson(request->responseBody(), reply);
  return handleResponse(reply);
}

boost::shared_ptr<Session> replySession(const boost::property_tree::ptree& reply) {
  return Session::parse(reply.get_child("session"));
}

std::vector<std::wstring> replyResponseTexts(const boost::property_tree::ptree& reply) {
  std::vector<std::wstring> texts;
  for (const auto& [key, text] : reply.get_child("response")) texts.push_back(utf8ToWide(text.data()));
  return texts;
}

TaskState ApiRequestFuture::handleResponse(const boost::property_tree::ptree& reply) {
  // Session::assign saves the session file and fires changed on this future's own session.
  session.assign(*replySession(reply));
  return TaskState::done;
}

TaskState ClaimInstallFuture::handleResponse(const boost::property_tree::ptree& reply) {
  // The session is taken first, so a reply without "response" throws only after the session has
  // already been saved.
  ApiRequestFuture::handleResponse(reply);
  responseTexts = replyResponseTexts(reply);
  return TaskState::done;
}

// The queue's idle sleep is 1000 ms, and the worker starts at once.
ServerApi::ServerApi() : TaskQueue(false, 1000) {
  start();
}

boost::shared_ptr<GetSessionFuture> ServerApi::getSession(const std::wstring& sessionId,
                                                          const std::wstring& affiliateTag, bool quickSync) {
  std::wstring query = L"getSession?session_id=" + urlEncode(sessionId);
  // An empty affiliate tag leaves the parameter out entirely.
  if (!affiliateTag.empty()) query += L"&affiliate=" + urlEncode(affiliateTag);
  if (quickSync) query += L"&quicksync=true";
  return request<GetSessionFuture>(query);
}

boost::shared_ptr<ClaimInstallFuture> ServerApi::claimInstall(const std::wstring& sessionId,
                                                              const std::wstring& installId) {
  return request<ClaimInstallFuture>(L"claimInstall?session_id=" + urlEncode(sessionId) + L"&install_id=" +
                                     urlEncode(installId));
}

std::wstring ServerApi::requestUrl(const std::wstring& query) {
  return paths().serverUrl + L"data/" + query;
}

}  // namespace corvalynth
