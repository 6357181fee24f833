#pragma once

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "foundation/tasks/TaskQueue.h"
#include "server/HTTPRequestTask.h"
#include "server/Session.h"

namespace corvalynth {

// The text with every byte of its UTF-8 form other than ASCII letters, digits
// and - _ . ! ~ * ( ) written as "%" and two lower-case hexadecimal digits.
std::wstring urlEncode(const std::wstring& text);

// The account session of a reply's "session" object; throws the property
// tree's error when it is missing or incomplete.
boost::shared_ptr<Session> replySession(const boost::property_tree::ptree& reply);
// The texts of a reply's "response" array; throws when it is missing.
std::vector<std::wstring> replyResponseTexts(const boost::property_tree::ptree& reply);

// Runs after its request on the API queue and takes the account session out
// of the JSON reply, writing it to the session file. Done (2) with `session`
// filled, or failed (3) with the reason in the error.
class ApiRequestFuture : public Task {
 public:
  explicit ApiRequestFuture(boost::shared_ptr<HTTPRequestTask> request);

  TaskState run() override;
  // Takes what the reply holds; returns the next state.
  virtual TaskState handleResponse(const boost::property_tree::ptree& reply);

  Session session;
  const boost::shared_ptr<HTTPRequestTask> request;
};

class GetSessionFuture : public ApiRequestFuture {
 public:
  using ApiRequestFuture::ApiRequestFuture;
};

class ClaimInstallFuture : public ApiRequestFuture {
 public:
  using ApiRequestFuture::ApiRequestFuture;

  TaskState handleResponse(const boost::property_tree::ptree& reply) override;

  // The texts of the reply's "response" array.
  std::vector<std::wstring> responseTexts;
};

// The account requests to the maker's server ("data/" below the server URL),
// run one after the other on the API's own queue, whose worker starts at once.
// Call from the main thread; the futures' `finished` fires there.
class ServerApi : public TaskQueue {
 public:
  ServerApi();

  boost::shared_ptr<GetSessionFuture> getSession(const std::wstring& sessionId, const std::wstring& affiliateTag,
                                                 bool quickSync);
  boost::shared_ptr<ClaimInstallFuture> claimInstall(const std::wstring& sessionId, const std::wstring& installId);

  // Queues a GET of the query below "data/" and, behind it, the future that
  // reads its reply.
  template <typename Future>
  boost::shared_ptr<Future> request(const std::wstring& query) {
    auto httpRequest = boost::make_shared<HTTPRequestTask>(requestUrl(query));
    enqueue(httpRequest);
    auto future = boost::make_shared<Future>(httpRequest);
    enqueue(future);
    return future;
  }

 private:
  static std::wstring requestUrl(const std::wstring& query);
};

}  // namespace corvalynth
