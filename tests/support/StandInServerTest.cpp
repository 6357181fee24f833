#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <csignal>

#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

constexpr char kIndex[] = "files/releases/index.json";

TEST(StandInServer, ServesFixturesConditionallyAndLogsEveryRequest) {
  test::TempRoot sandbox;
  const std::string www = sandbox.base() + "/www";
  test::buildFixtures(www, R"({"plugins": [{"id": "core", "displayName": "Driftcell"}],
                              "releases": [{"version": "1.0.0", "notes": "First."}]})");
  test::StandInServer server(www);
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");

  const test::HttpReply first = test::httpRequest(server.port(), "GET", std::string("/") + kIndex);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, test::readFile(www + "/" + kIndex));
  const std::string etag = first.header("ETag");
  ASSERT_FALSE(etag.empty());
  // Sending the first reply's ETag back as If-None-Match must get 304.
  EXPECT_EQ(test::httpRequest(server.port(), "GET", std::string("/") + kIndex, {"If-None-Match: " + etag}).status,
            304);

  // Numbers given as text, as Boost's property tree writes them, are accepted.
  server.script(kIndex, R"({"status": "503", "times": "1"})");
  // With "times" 1 the rule answers 503 just once, and the next request is served plainly.
  EXPECT_EQ(test::httpRequest(server.port(), "GET", std::string("/") + kIndex).status, 503);
  EXPECT_EQ(test::httpRequest(server.port(), "GET", std::string("/") + kIndex).status, 200);

  const std::vector<test::RequestRecord> records = server.requestsFor(kIndex);
  // Four requests reached the path: plain, conditional, faulted and the one after it. Records come
  // oldest first, so index i is the i-th request.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].method, "GET");
  // httpRequest always sends "Connection: close", so the logged headers must show it.
  EXPECT_EQ(records[0].headers.at("Connection"), "close");
  EXPECT_EQ(records[1].ifNoneMatch, etag);
  EXPECT_EQ(records[1].status, 304);
  EXPECT_EQ(records[2].status, 503);
  EXPECT_EQ(records[2].fault, "status");
  EXPECT_EQ(records[3].status, 200);
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(StandInServer, AnswersRangesOfLargeFilesAndRecordsTheQuery) {
  test::TempRoot sandbox;
  const std::string www = sandbox.base() + "/www";
  test::makeLargeFile(www, "files/pattern.bin", 100000);
  test::StandInServer server(www);
  // The rule is given a query to match and a JSON body to answer with.
  server.script("data/getSession", R"({"query": {"session_id": "abc"}, "json": {"session": {"id": "abc"}}})");

  const test::HttpReply part = test::httpRequest(server.port(), "GET", "/files/pattern.bin", {"Range: bytes=52000-"});
  EXPECT_EQ(part.status, 206);
  // "52000-" asks for everything from byte 52000 to the end: 100000 - 52000 = 48000 bytes, the
  // last being byte 99999.
  EXPECT_EQ(part.header("Content-Range"), "bytes 52000-99999/100000");
  EXPECT_EQ(part.body, test::patternBytes(52000, 48000));
  const test::HttpReply session = test::httpRequest(server.port(), "GET", "/data/getSession?session_id=abc");
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(session.body, R"({"session": {"id": "abc"}})");

  const std::vector<test::RequestRecord> records = server.requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].range, "bytes=52000-");
  EXPECT_EQ(records[1].path, "data/getSession");
  EXPECT_EQ(records[1].query, "session_id=abc");
}

TEST(StandInServer, StopReapsTheChild) {
  test::TempRoot sandbox;
  const std::string www = sandbox.base() + "/www";
  test::buildDemoFixtures(www, true);
  EXPECT_TRUE(boost::filesystem::is_regular_file(www + "/.payload"));
  EXPECT_TRUE(boost::filesystem::is_regular_file(www + "/files/Corvalynth Installer.zip"));
  pid_t pid = 0;
  {
    test::StandInServer server(www);
    pid = server.pid();
    // The percent-encoded name checks that the server decodes %20 to reach the file whose name has
    // a space.
    EXPECT_EQ(test::httpRequest(server.port(), "HEAD", "/files/Corvalynth%20Installer.zip").status, 200);
  }
  // Signal 0 only checks that the process exists. ESRCH means it is gone, not even a zombie, so
  // the destructor reaped it.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace corvalynth
