#include "server/ServerApi.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

const char kReply[] = R"({"session": {"id": "s-1", "users": [{"email": "ann@example.com", "name": "Ann", "id": "7"}]},
  "response": ["Install claimed.", "Caf\u00e9 ok"], "other": 1})";

class ServerApiTest : public test::ServerTest {
 protected:
  ServerApiTest() {
    boost::filesystem::create_directories(paths().dataFolder);
    // The server's base URL goes into server.txt and reloadPaths runs after the write, so the
    // paths pick it up before the ServerApi is made.
    test::writeFile(joinPath(paths().dataFolder, "server.txt"), server->baseUrl());
    detail::reloadPaths();
    serve("data/getSession", kReply);
    serve("data/claimInstall", kReply);
    api = boost::make_shared<ServerApi>();
  }
  ~ServerApiTest() override {
    // The api is dropped first, then the URL file is removed and the paths are reloaded, so the
    // next test does not see this server's URL.
    api.reset();
    boost::filesystem::remove(joinPath(paths().dataFolder, "server.txt"));
    detail::reloadPaths();
  }

  void serve(const std::string& path, const std::string& body) const { test::writeFile(www + "/" + path, body); }

  // Pumps the main loop until the task's `finished` has fired.
  static void waitFor(Task& task) {
    bool finished = false;
    // The owner lives only for this call. Capturing `finished` by reference holds because the loop
    // is pumped right here until it is set. A failing ASSERT_TRUE returns from this helper only,
    // not from the calling test.
    const EventOwner owner = boost::make_shared<int>(0);
    task.finished.then(owner, [&finished] { finished = true; });
    ASSERT_TRUE(test::pumpMainLoopUntil([&finished] { return finished; }));
  }

  std::string sessionFile() const { return test::readFile(sessionFilePath()); }

  boost::shared_ptr<ServerApi> api;
};

// Unreserved characters stay as they are. Every other character becomes lowercase %xx of each of
// its UTF-8 bytes, so é becomes %c3%a9 and ♪ becomes three escapes. Empty text stays empty.
TEST(UrlEncode, KeepsUnreservedCharactersAndEncodesEveryOtherByte) {
  const struct {
    std::wstring text;
    std::wstring encoded;
  } cases[] = {
      {L"AZaz09-_.!~*()", L"AZaz09-_.!~*()"},
      {L"a b/c'd", L"a%20b%2fc%27d"},
      {L"%&=+?#", L"%25%26%3d%2b%3f%23"},
      {std::wstring(L"\x01\x7f", 2), L"%01%7f"},
      {L"\u00e9\u266a", L"%c3%a9%e2%99%aa"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.text), c.encoded) << wideToUtf8(c.text);
}

// The expected targets show that an empty affiliate is left out and quicksync appears only when
// true. session_id and install_id appear even when empty, and every value is URL-encoded.
TEST_F(ServerApiTest, RequestsCarryTheirEncodedQuery) {
  const struct {
    std::function<boost::shared_ptr<ApiRequestFuture>()> call;
    const char* target;
  } cases[] = {
      {[&] { return api->getSession(L"abc", L"", false); }, "/data/getSession?session_id=abc"},
      {[&] { return api->getSession(L"abc", L"t1", true); }, "/data/getSession?session_id=abc&affiliate=t1&quicksync=true"},
      {[&] { return api->getSession(L"a b&c=d", L"\u00e9t\u00e9", false); },
       "/data/getSession?session_id=a%20b%26c%3dd&affiliate=%c3%a9t%c3%a9"},
      {[&] { return api->getSession(L"", L"", true); }, "/data/getSession?session_id=&quicksync=true"},
      {[&] { return api->claimInstall(L"abc", L""); }, "/data/claimInstall?session_id=abc&install_id="},
      {[&] { return api->claimInstall(L"abc", L"id/1 2"); }, "/data/claimInstall?session_id=abc&install_id=id%2f1%202"},
  };
  for (const auto& c : cases) {
    // The server's record is cleared per case, so exactly one request belongs to each call.
    server->clearRequests();
    const auto future = c.call();
    waitFor(*future);
    EXPECT_EQ(future->state(), TaskState::done);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

TEST_F(ServerApiTest, ARepliedSessionIsWrittenAndGivenToTheCaller) {
  const auto future = api->getSession(L"abc", L"", false);
  waitFor(*future);
  ASSERT_EQ(future->state(), TaskState::done);
  EXPECT_EQ(future->session.id(), L"s-1");
  EXPECT_EQ(future->session.users(), (std::vector<SessionUser>{{L"Ann", L"ann@example.com", L"7"}}));
  // This is only a substring check. SessionTest checks the exact saved format.
  EXPECT_NE(sessionFile().find("\"id\": \"s-1\""), std::string::npos);

  // After this line only getSession is re-served, so the later claimInstall still gets kReply and
  // takes its session id s-1.
  serve("data/getSession", R"({"session": {"id": "only-id"}})");
  const auto bare = api->getSession(L"s-1", L"", false);
  waitFor(*bare);
  ASSERT_EQ(bare->state(), TaskState::done);
  EXPECT_EQ(bare->session.id(), L"only-id");
  EXPECT_TRUE(bare->session.users().empty());

  const auto claim = api->claimInstall(L"only-id", L"install-9");
  waitFor(*claim);
  ASSERT_EQ(claim->state(), TaskState::done);
  EXPECT_EQ(claim->responseTexts, (std::vector<std::wstring>{L"Install claimed.", L"Caf\u00e9 ok"}));
  EXPECT_EQ(claim->session.id(), L"s-1");
}

TEST_F(ServerApiTest, UnusableRepliesFailTheFuture) {
  // 200000 open brackets nest deeper than the reader accepts.
  const std::string tooDeep = R"({"session": {"id": "deep", "users": )" + std::string(200000, '[');
  const struct {
    const char* path;
    const char* body;
    const char* sessionFileAfter;  // nullptr: untouched
  } cases[] = {
      {"data/getSession", tooDeep.c_str(), nullptr},
      {"data/getSession", R"({"response": []})", nullptr},
      {"data/getSession", "<html>not json</html>", nullptr},
      {"data/getSession", R"({"session": {"users": ""}})", nullptr},
      {"data/getSession", R"({"session": {"id": "x", "users": [{"name": "no mail"}]}})", nullptr},
      // The session is taken before the missing "response" is found.
      {"data/claimInstall", R"({"session": {"id": "claimed"}})", "{\n    \"id\": \"claimed\",\n    \"users\": \"\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case resets the file to "untouched", so the case shows whether the reply's session was
    // written before the failure.
    test::writeFile(sessionFilePath(), "untouched");
    serve(c.path, c.body);
    // getSession's result is wrapped explicitly so that both branches of ?: share one type.
    const boost::shared_ptr<ApiRequestFuture> future =
        std::string(c.path) == "data/getSession" ? boost::shared_ptr<ApiRequestFuture>(api->getSession(L"abc", L"", false))
                                                 : api->claimInstall(L"abc", L"i");
    waitFor(*future);
    EXPECT_EQ(future->state(), TaskState::failed);
    // Every unusable reply gives the same generic message, and the cause goes under "Error".
    EXPECT_EQ(future->error().value(L"Message"), L"Unexpected error.");
    EXPECT_FALSE(future->error().value(L"Error").empty());
    EXPECT_EQ(sessionFile(), c.sessionFileAfter ? c.sessionFileAfter : "untouched");
  }
}

TEST_F(ServerApiTest, AFailedRequestFailsTheFutureWithoutShowingTheSessionId) {
  // The scripted 500 reply makes the request itself fail. The error then wraps a "Network error"
  // cause carrying the HTTP code.
  server->script("data/getSession", R"({"status": 500, "body": "<html>broken</html>"})");
  const auto future = api->getSession(L"secret-id", L"", true);
  waitFor(*future);
  ASSERT_EQ(future->state(), TaskState::failed);
  const Error& error = future->error();
  EXPECT_EQ(error.value(L"Message"), L"Request failed.");
  // In the error's URL and in the log, the session_id value is replaced by *** while the other
  // parameters stay readable.
  EXPECT_EQ(error.value(L"URL"), utf8ToWide(server->baseUrl()) + L"data/getSession?session_id=***&quicksync=true");
  ASSERT_TRUE(error.cause);
  EXPECT_EQ(error.cause->value(L"Message"), L"Network error");
  EXPECT_EQ(error.cause->value(L"HTTP error code"), L"500");
  EXPECT_EQ(error.toText().find(L"secret-id"), std::wstring::npos);
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L"session_id=***"), std::wstring::npos);
  EXPECT_EQ(log.find(L"secret-id"), std::wstring::npos);
}

// Both calls start before either finishes. The recorded order shows that the second request ends
// only after the first future has finished, so waiting for the second future covers both.
TEST_F(ServerApiTest, CallsRunOneAfterTheOther) {
  std::vector<std::string> order;
  const EventOwner owner = boost::make_shared<int>(0);
  const auto first = api->getSession(L"one", L"", false);
  const auto second = api->claimInstall(L"two", L"i");
  const auto note = [&](Task& task, const char* name) {
    task.finished.then(owner, [&order, name] { order.push_back(name); });
  };
  note(*first->request, "request 1");
  note(*first, "future 1");
  note(*second->request, "request 2");
  note(*second, "future 2");
  waitFor(*second);
  EXPECT_EQ(order, (std::vector<std::string>{"request 1", "future 1", "request 2", "future 2"}));
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "data/getSession");
  EXPECT_EQ(requests[1].path, "data/claimInstall");
}

}  // namespace
}  // namespace corvalynth
