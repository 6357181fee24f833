#include "tests/server/ServerTestSupport.h"

#include <curl/curl.h>

#include "server/HTTPRequestTask.h"
#include "server/TransferHandlePool.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/Fixtures.h"

namespace corvalynth::test {

namespace {

// The program's service set-up does this once; so do the tests.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override {
    TransferHandlePool::instance().closeIdle();
    curl_global_cleanup();
  }
};

const auto* const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

ServerTest::ServerTest() : www(sandbox.base() + "/www") {
  writeFile(www + "/.keep", "");
  server = std::make_unique<StandInServer>(www);
  // A transfer counts as stalled only past the case's limit: the cases that
  // show the stall limit set a short one themselves.
  detail::stallTimeoutSeconds = eventWaitLimitSeconds();
  detail::retryPauseMilliseconds = 0;
}

ServerTest::~ServerTest() = default;

std::wstring ServerTest::url(const std::string& path) const {
  return utf8ToWide(server->url(path));
}

void ServerTest::servePattern(const std::string& path, std::uint64_t size) const {
  makeLargeFile(www, path, size);
}

std::size_t countOf(const std::wstring& text, const std::wstring& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace corvalynth::test
