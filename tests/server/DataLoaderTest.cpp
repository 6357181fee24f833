/*
 * Checks the online and offline data loaders against a local test server that serves kSize pattern
 * bytes at kRemote. With the cache flag set, loadFile hands out one shared FileFuture per local
 * name while any holder keeps it, and a download lands in the download cache folder. The fixture
 * records a process start time a minute in the past, and one test moves it a minute ahead so the
 * cached copy is no longer current. The tests also cover fallback to the cached copy, limits on
 * small files, a stalled transfer that must not block others, and an offline loader that only
 * reads the cache.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/weak_ptr.hpp>
#include <ctime>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "server/OfflineDataLoader.h"
#include "server/OnlineDataLoader.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedOrdinaryAccount.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

constexpr char kRemote[] = "files/releases/Pkg-1.0.0.zip";
constexpr wchar_t kRemoteWide[] = L"files/releases/Pkg-1.0.0.zip";
constexpr wchar_t kLocal[] = L"Pkg-1.0.0.zip";
constexpr std::size_t kSize = 100000;

// Pumps the main loop until the future reaches a final state; false means the wait limit ran out
// first.
bool finishes(const boost::shared_ptr<FileFuture>& future) {
  return test::pumpMainLoopUntil([&] { return isFinal(future->state()); });
}

class DataLoaders : public test::ServerTest {
 protected:
  DataLoaders() {
    servePattern(kRemote, kSize);
    // Points the loaders at the test server through server.txt. reloadPaths is called afterwards
    // so the paths are read again.
    test::writeFile(paths().dataFolder + "server.txt", server->baseUrl() + "\n");
    detail::reloadPaths();
    // Puts the recorded process start a minute back, so a copy downloaded during the test is newer
    // than it.
    detail::setProcessStartTime(std::time(nullptr) - 60);
  }

  // Counts only requests that reached the server for kRemote, unlike the log lines, which count
  // started downloads.
  std::size_t downloads() const { return server->requestsFor(kRemote).size(); }
};

TEST_F(DataLoaders, OnlineFutureIsSharedWhileItIsHeld) {
  auto loader = createOnlineDataLoader();
  auto first = loader->loadFile(kRemoteWide, kLocal, true, true);
  auto second = loader->loadFile(kRemoteWide, kLocal, true, true);
  // Both calls set the cache flag, so the second call gets the same future while the first is
  // still held.
  EXPECT_EQ(first, second);
  ASSERT_TRUE(finishes(first));
  EXPECT_EQ(first->state(), TaskState::done) << first->error().toText();
  EXPECT_EQ(first->downloadState(), TaskState::done);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(first->localPath(), downloadCacheFolder() + "/Pkg-1.0.0.zip");
  EXPECT_EQ(first->size(), kSize);
  EXPECT_EQ(first->data(), test::patternBytes(0, kSize));
  EXPECT_FLOAT_EQ(first->progress(), 1.0f);
  durable::awaitAfterFlushes();  // the side file that vouches for the copy comes once it is on the disk

  // Without useCache a fresh future; the copy is current, so no request.
  auto unshared = loader->loadFile(kRemoteWide, kLocal, true, false);
  EXPECT_NE(unshared, first);
  ASSERT_TRUE(finishes(unshared));
  EXPECT_EQ(unshared->state(), TaskState::done);
  // Progress stays 0 because no transfer ran for this future; its data comes from the current copy
  // on disk.
  EXPECT_EQ(unshared->progress(), 0.0f);
  EXPECT_EQ(unshared->data(), test::patternBytes(0, kSize));

  // Once every holder has let go, the name gets a new download and future.
  const boost::weak_ptr<FileFuture> released = first;
  first.reset();
  second.reset();
  // The test waits in the main loop until no holder of the old future is left, so the next call
  // cannot find it.
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return released.expired(); }));
  auto renewed = loader->loadFile(kRemoteWide, kLocal, true, true);
  ASSERT_TRUE(finishes(renewed));
  EXPECT_EQ(renewed, loader->loadFile(kRemoteWide, kLocal, true, true));
  // Three loads logged a start (first, unshared and renewed), yet the server saw one request,
  // because the later two used the current copy.
  EXPECT_EQ(test::countOf(readLogFile(), L"Starting download '"), 3u);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(DataLoaders, OnlineFutureFallsBackToTheCachedCopy) {
  {
    auto loader = createOnlineDataLoader();
    auto future = loader->loadFile(kRemoteWide, kLocal, true, true);
    ASSERT_TRUE(finishes(future));
    ASSERT_EQ(future->state(), TaskState::done);
  }
  // With the server stopped and the start time moved past the copy, every load must try the
  // network and fail to connect.
  server->stop();
  detail::setProcessStartTime(std::time(nullptr) + 60);  // a new run: the copy is not current any more
  const std::string path = downloadCacheFolder() + "/Pkg-1.0.0.zip";
  const std::wstring address = url(kRemote);

  struct Case {
    bool allowLocalCopy;
    bool cached;
    TaskState state;
    std::wstring message;
  };
  // Row one falls back to the cached copy. Row two forbids using the copy. Row three allows it,
  // but the file is removed first. One loader serves all rows, and the cache flag is false, so
  // each row gets its own future.
  const Case cases[] = {
      {true, true, TaskState::done, L""},
      {false, true, TaskState::failed, L"Could not download Pkg-1.0.0.zip."},
      {true, false, TaskState::failed, L"Could not download Pkg-1.0.0.zip, and no local copy is available."},
  };
  auto loader = createOnlineDataLoader();
  for (const Case& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.message));
    if (!c.cached) fs::remove(path);
    auto future = loader->loadFile(kRemoteWide, kLocal, c.allowLocalCopy, false);
    ASSERT_TRUE(finishes(future));
    EXPECT_EQ(future->state(), c.state);
    EXPECT_EQ(future->downloadState(), TaskState::failed);
    // The download fails to connect in every row; only the future's state and error differ between
    // rows.
    EXPECT_EQ(future->downloadError().value(L"CURL error"), std::to_wstring(CURLE_COULDNT_CONNECT));
    if (c.state == TaskState::done) {
      EXPECT_EQ(future->data(), test::patternBytes(0, kSize));
      continue;
    }
    // What a user reads names the file, the address that could not be
    // reached and libcurl's own words; the details keep the cache path.
    const ErrorUserText text = future->error().toUserText();
    EXPECT_TRUE(startsWith(text.summary, c.message + L"\nCould not reach " + address + L": ")) << text.summary;
    EXPECT_NE(text.summary.find(L"127.0.0.1"), std::wstring::npos);
    EXPECT_EQ(future->error().value(L"URL"), address);
    EXPECT_EQ(future->error().value(L"Path"), utf8ToWide(path));
    EXPECT_NE(text.details.find(L"Path: " + utf8ToWide(path)), std::wstring::npos) << text.details;
    // The connect failure is kept as the cause of the outer error.
    ASSERT_TRUE(future->error().cause);
    EXPECT_EQ(future->error().cause->value(L"CURL error"), std::to_wstring(CURLE_COULDNT_CONNECT));
  }
}

// The release index is a small file: a size limit and a deadline bound its
// download, and nothing of a refused one is kept.
TEST_F(DataLoaders, SmallFileLimitsBoundTheDownload) {
  // A one-second deadline keeps the trickle case short.
  detail::smallRequestDeadlineSeconds = 1;
  auto loader = createOnlineDataLoader();
  struct Case {
    const char* name;
    std::string rule;
    std::int64_t maxBytes;
    std::wstring message;
  };
  // In row one the server announces the full 100000 bytes against a limit of 1000. In row two it
  // sends without end and with no length. In row three the trickle rule's pauses run past the
  // one-second deadline.
  const Case cases[] = {
      {"announced too large", "", 1000, L"The answer from " + url(kRemote) + L" is larger than 1000 bytes."},
      {"endless", R"({"close_delimited": true, "endless": true})", 200000,
       L"The answer from " + url(kRemote) + L" is larger than 200000 bytes."},
      {"trickle", R"({"trickle_seconds": 0.25, "cut_after": 20, "times": 5})", 200000,
       L"No complete answer from " + url(kRemote) + L" within 1 seconds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a clean server script, so one rule does not carry over into the next.
    server->clearScript();
    if (!c.rule.empty()) server->script(kRemote, c.rule);
    auto future = loader->loadFile(kRemoteWide, kLocal, true, false, smallRequestLimits(c.maxBytes));
    ASSERT_TRUE(finishes(future));
    EXPECT_EQ(future->state(), TaskState::failed);
    EXPECT_EQ(future->downloadError().value(L"Message"), c.message);
    // A refused download leaves neither the file nor its .part file.
    EXPECT_FALSE(fs::exists(future->localPath()));
    EXPECT_FALSE(fs::exists(future->localPath() + ".part"));
  }
}

// A download the server holds up holds up no other file, also when more
// files are asked for than run at once; a second load of the held file waits
// for the first instead of writing its cache file beside it.
TEST_F(DataLoaders, OtherFilesPassADownloadThatIsHeldUp) {
  const std::vector<std::string> others = {"files/releases/B-1.0.0.zip", "files/releases/C-1.0.0.zip",
                                           "files/releases/D-1.0.0.zip", "files/releases/E-1.0.0.zip"};
  for (const std::string& other : others) servePattern(other, kSize);
  // The held transfer waits for the release, without a retry, however long
  // the others take.
  detail::stallTimeoutSeconds = test::eventWaitLimitSeconds();
  // The rule stalls kRemote after 1000 bytes, once, until releaseStalls is called.
  server->script(kRemote, R"({"stall_after": 1000, "stall_seconds": 86400, "resume_after_stall": true, "times": 1})");
  auto loader = createOnlineDataLoader();
  auto held = loader->loadFile(kRemoteWide, kLocal, true, false);
  // Waiting until the server sees the request ensures the second load of the same name starts
  // while the first is in flight.
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return downloads() == 1; }));
  auto again = loader->loadFile(kRemoteWide, kLocal, true, false);

  std::vector<boost::shared_ptr<FileFuture>> passing;
  for (const std::string& other : others) {
    const std::wstring remote = utf8ToWide(other);
    // The local name is the part after the last slash, such as B-1.0.0.zip.
    passing.push_back(loader->loadFile(remote, remote.substr(remote.rfind(L'/') + 1), true, false));
  }
  for (const auto& future : passing) {
    ASSERT_TRUE(finishes(future)) << future->localPath();
    EXPECT_EQ(future->state(), TaskState::done) << future->error().toText();
    EXPECT_EQ(future->data(), test::patternBytes(0, kSize));
  }
  // Both loads of the held file are still running after all four others finished. The server saw
  // one request for it, so the second load did not start a transfer of its own.
  EXPECT_FALSE(isFinal(held->state()));
  EXPECT_FALSE(isFinal(again->state()));
  EXPECT_EQ(downloads(), 1u);

  // The one stalled transfer is released, and both futures then complete with the full data.
  EXPECT_EQ(server->releaseStalls(), 1);
  for (const auto& future : {held, again}) {
    ASSERT_TRUE(finishes(future));
    EXPECT_EQ(future->state(), TaskState::done) << future->error().toText();
    EXPECT_EQ(future->data(), test::patternBytes(0, kSize));
  }
}

TEST_F(DataLoaders, OnlineRequestRunsOnItsOwnQueue) {
  test::writeFile(www + "/data/hello.json", R"({"hello": 1})");
  auto loader = createOnlineDataLoader();
  // The query part reaches the server unchanged.
  auto request = loader->request(L"data/hello.json?session_id=abc");
  ASSERT_TRUE(request);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return isFinal(request->state()); }));
  EXPECT_EQ(request->state(), TaskState::done);
  EXPECT_EQ(request->responseBody(), R"({"hello": 1})");
  EXPECT_EQ(server->requestsFor("data/hello.json").at(0).query, "session_id=abc");
}

TEST_F(DataLoaders, LocalNamesMustBePlainFileNames) {
  auto online = createOnlineDataLoader();
  auto offline = createOfflineDataLoader();
  // Empty names, dot names and names with a slash are rejected by both loaders with the same
  // message, before any request is made.
  for (const std::wstring name : {L"", L".", L"..", L"../Pkg-1.0.0.zip", L"sub/Pkg.zip"}) {
    SCOPED_TRACE(wideToUtf8(name));
    for (DataLoader* loader : {static_cast<DataLoader*>(online.get()), static_cast<DataLoader*>(offline.get())}) {
      auto future = loader->loadFile(kRemoteWide, name, true, true);
      ASSERT_TRUE(finishes(future));
      EXPECT_EQ(future->state(), TaskState::failed);
      EXPECT_EQ(future->error().value(L"Message"), L"Invalid file name '" + name + L"'.");
      EXPECT_TRUE(future->data().empty());
    }
  }
  EXPECT_EQ(downloads(), 0u);
}

class OfflineLoader : public DataLoaders {
 protected:
  // A cached file in the download cache folder, used by the offline tests.
  const std::string cached = downloadCacheFolder() + "/index.json";
};

TEST_F(OfflineLoader, ReadsTheCacheOnly) {
  test::writeFile(cached, test::patternBytes(0, 25000));
  test::writeFile(downloadCacheFolder() + "/empty.json", "");
  auto loader = createOfflineDataLoader();
  // The offline loader makes no requests, so request returns an empty pointer.
  EXPECT_FALSE(loader->request(L"data/getSession?session_id=abc"));

  auto future = loader->loadFile(L"files/releases/index.json", L"index.json", false, true);
  // The remote name plays no part offline: the same local name returns the same future even with a
  // different remote name.
  EXPECT_EQ(loader->loadFile(L"anything", L"index.json", true, true), future);
  ASSERT_TRUE(finishes(future));
  EXPECT_EQ(future->state(), TaskState::done);
  EXPECT_EQ(future->downloadState(), TaskState::done);
  EXPECT_TRUE(future->downloadError().empty());
  EXPECT_FLOAT_EQ(future->progress(), 1.0f);
  EXPECT_EQ(future->size(), 25000u);
  EXPECT_EQ(future->localPath(), cached);
  EXPECT_EQ(future->data(), test::patternBytes(0, 25000));

  auto empty = loader->loadFile(L"", L"empty.json", false, false);
  ASSERT_TRUE(finishes(empty));
  EXPECT_EQ(empty->state(), TaskState::done);
  EXPECT_FLOAT_EQ(empty->progress(), 1.0f);
  // An empty file counts as a completed load with no data.
  EXPECT_TRUE(empty->data().empty());

  auto missing = loader->loadFile(L"", L"missing.json", false, true);
  ASSERT_TRUE(finishes(missing));
  EXPECT_EQ(missing->state(), TaskState::failed);
  EXPECT_EQ(missing->error().value(L"Message"), L"Unexpected error.");
  // The failed future stays the answer for that name.
  test::writeFile(downloadCacheFolder() + "/missing.json", "here now");
  EXPECT_EQ(loader->loadFile(L"", L"missing.json", false, true), missing);
  // The offline loader never contacted the server.
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(OfflineLoader, UnreadableFileFailsWithTheSystemReason) {
  test::writeFile(cached, "{}");
  ::chmod(cached.c_str(), 0);
  // Declared outside the scope so the future can be checked after the scope ends.
  boost::shared_ptr<FileFuture> future;
  {
    // The load inside this scope must fail to read the mode-0 file; the message carries the system
    // error number 13 and its text.
    const test::ScopedOrdinaryAccount ordinaryAccount(cached, sandbox.base());
    const auto loader = createOfflineDataLoader();
    future = loader->loadFile(L"", L"index.json", false, false);
    ASSERT_TRUE(finishes(future));
  }
  EXPECT_EQ(future->state(), TaskState::failed);
  EXPECT_EQ(future->error().value(L"Message"),
            L"Error reading file '" + utf8ToWide(cached) + L"': [13] Permission denied");
}

}  // namespace
}  // namespace corvalynth
