/*
 * Tests how the cloud endpoints are read from cloud.txt in the data folder, when that file is
 * ignored, and how the client made by createSocialPresetsApi follows the Session singleton's id.
 * Each case runs in a fresh temporary root. The fixture's destructor releases the client and the
 * session, so no case sees another case's singletons.
 */
#include "server/SocialPresetsApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "server/Session.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

class SocialPresetsApiTest : public ::testing::Test {
 protected:
  SocialPresetsApiTest() { boost::filesystem::create_directories(paths().dataFolder); }
  ~SocialPresetsApiTest() override {
    releaseSocialPresetsApi();
    Session::releaseInstance();
  }

  static void writeCloudFile(const std::string& text) {
    test::writeFile(joinPath(paths().dataFolder, "cloud.txt"), text);
  }

  test::TempRoot root;
};

TEST_F(SocialPresetsApiTest, EndpointsComeFromTheFirstMatchingLineOfTheCloudFile) {
  // Each row pins one reading rule: a later duplicate key loses, and a leading space or an
  // upper-case key matches nothing. A CRLF line keeps its carriage return in the value, and an
  // empty value gives an empty URL.
  const struct {
    const char* file;  // nullptr: no file
    std::wstring api;
    std::wstring download;
  } cases[] = {
      {nullptr, kDefaultCloudApiBaseUrl, kDefaultCloudDownloadBaseUrl},
      {"download=https://dl.example\n", kDefaultCloudApiBaseUrl, L"https://dl.example"},
      {"api=https://one\napi=https://two\n", L"https://one", kDefaultCloudDownloadBaseUrl},
      {" api=https://indented\nAPI=https://upper\n", kDefaultCloudApiBaseUrl, kDefaultCloudDownloadBaseUrl},
      {"api=https://a\r\ndownload=https://d\r\n", L"https://a\r", L"https://d\r"},
      {"# endpoints\napi=\ndownload=https://caf\xC3\xA9", L"", L"https://caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // The file is removed before every row, so a row without a file is not served the previous
    // row's text. Nothing is recreated between rows, so these expectations hold only if each call
    // reads the file anew.
    boost::filesystem::remove(joinPath(paths().dataFolder, "cloud.txt"));
    if (c.file) writeCloudFile(c.file);
    EXPECT_EQ(cloudApiBaseUrl(), c.api);
    EXPECT_EQ(cloudDownloadBaseUrl(), c.download);
  }
}

// The endpoints receive the account's session id: a file that another
// account wrote, or may have changed, names none, and the log says why.
TEST_F(SocialPresetsApiTest, ACloudFileAnotherAccountMayHaveWrittenIsIgnored) {
  const std::string file = joinPath(paths().dataFolder, "cloud.txt");
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  // The first row is a file owned by another account; the second is owned by this account but
  // writable by all. Both must leave the default API URL.
  for (const Case& c : {Case{12345, 12345, 0644}, Case{::geteuid(), ::getegid(), 0666}}) {
    // Giving the file away needs the right to chown, and a row this account cannot set up is
    // skipped.
    if (!test::mayGiveTo(c.owner, c.group)) continue;
    writeCloudFile("api=https://elsewhere.example\n");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    createSocialPresetsApi();
    EXPECT_EQ(socialPresetsApi()->apiBaseUrl(), kDefaultCloudApiBaseUrl) << c.owner << " " << c.mode;
  }
  EXPECT_NE(readLogFile().find(L":WARN] Ignoring \"cloud.txt\": it belongs to another account or others may change "
                               L"it.\n"),
            std::wstring::npos);
  // This comes after the checks, so the rows that could run are checked before the case is
  // reported as skipped without root.
  SKIP_UNLESS_ROOT("to give a file to another account");
}

TEST_F(SocialPresetsApiTest, TheClientFollowsTheSessionId) {
  test::writeFile(sessionFilePath(), R"({"id": "first"})");
  writeCloudFile("api=https://api.example\n");
  Session::createInstance();
  createSocialPresetsApi();
  const auto client = socialPresetsApi();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->apiBaseUrl(), L"https://api.example");
  EXPECT_EQ(client->downloadBaseUrl(), kDefaultCloudDownloadBaseUrl);
  EXPECT_EQ(client->boundary(), L"fc19e45f-2080-47f4-8e43-0a59b5c5fe8d");
  EXPECT_EQ(client->boundaryDelimiter(), L"--fc19e45f-2080-47f4-8e43-0a59b5c5fe8d");
  EXPECT_EQ(client->sessionId(), L"first");

  boost::property_tree::ptree reply;
  reply.put("id", "second");
  Session::get()->update(*Session::parse(reply));
  EXPECT_EQ(client->sessionId(), L"second");
  Session::reset();
  EXPECT_EQ(client->sessionId(), L"");

  // Released: the client no longer follows.
  releaseSocialPresetsApi();
  EXPECT_FALSE(socialPresetsApi());
  // The local client pointer keeps the released object alive. After this update with "second" its
  // id stays empty, which shows it no longer follows the session.
  Session::get()->update(*Session::parse(reply));
  EXPECT_EQ(client->sessionId(), L"");
}

}  // namespace
}  // namespace corvalynth
