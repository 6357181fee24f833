#include "server/DownloadTask.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/TransferHandlePool.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/DataFolderHolder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

constexpr char kDownloadFile[] = "files/pattern.bin";
constexpr std::size_t kDownloadSize = 100000;

class Download : public test::ServerTest {
 protected:
  Download() : target(sandbox.path("cache/pattern.bin")), meta(target + ".meta"), part(target + ".part") {
    servePattern(kDownloadFile, kDownloadSize);
    // The program started a minute ago: files written now are current.
    detail::setProcessStartTime(std::time(nullptr) - 60);
  }

  boost::shared_ptr<DownloadTask> download() {
    auto task = boost::make_shared<DownloadTask>(url(kDownloadFile), target);
    task->execute();
    durable::awaitAfterFlushes();  // the side file comes once the copy is on the disk
    return task;
  }

  std::vector<test::RequestRecord> requests() const {
    std::vector<test::RequestRecord> gets;
    for (const auto& record : server->requestsFor(kDownloadFile)) {
      if (record.method == "GET") gets.push_back(record);
    }
    return gets;
  }

  static void setTime(const std::string& path, std::time_t seconds) {
    fs::last_write_time(path, seconds);
  }

  // A copy that an earlier run stored, with its meta file.
  void storeOldCopy(const std::string& eTag) const {
    test::writeFile(target, "old");
    test::writeFile(meta, oldMeta(eTag));
    setTime(meta, processStartTime() - 5);
  }
  static std::string oldMeta(const std::string& eTag) {
    return "Sat, 01 Jan 2000 00:00:00 GMT\n\"" + eTag + "\"\n3\n";
  }

  // Over a stored copy, a download whose answers follow `rules` fails, and
  // leaves the copy, its meta file and no part file.
  void expectFailureKeepsTheStoredCopy(const std::vector<std::string>& rules) {
    server->clearScript();
    server->clearRequests();
    storeOldCopy("abc");
    for (const std::string& rule : rules) server->script(kDownloadFile, rule);
    const auto task = download();
    EXPECT_EQ(task->state(), TaskState::failed);
    EXPECT_EQ(test::readFile(target), "old");
    EXPECT_EQ(test::readFile(meta), oldMeta("abc"));
    EXPECT_FALSE(fs::exists(part));
  }

  const std::string target;
  const std::string meta;
  const std::string part;
};

TEST_F(Download, StoresTheFileWithItsMetaAndAsksNoMoreThisRun) {
  const auto first = download();
  ASSERT_EQ(first->state(), TaskState::done) << first->error().toText();
  EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
  EXPECT_FALSE(fs::exists(part));
  const auto record = requests().at(0);
  const test::HttpReply answer = test::httpRequest(server->port(), "HEAD", "/files/pattern.bin");
  EXPECT_EQ(test::readFile(meta), answer.header("last-modified") + "\n" + answer.header("etag") + "\n" +
                                      std::to_string(kDownloadSize) + "\n");
  EXPECT_EQ(record.ifNoneMatch, "");
  EXPECT_EQ(record.ifModifiedSince, "");

  const auto second = download();
  EXPECT_EQ(second->state(), TaskState::done);
  EXPECT_EQ(requests().size(), 1u);
  const std::wstring log = readLogFile();
  EXPECT_EQ(test::countOf(log, L"Starting download '" + url(kDownloadFile) + L"' -> '" + utf8ToWide(target) + L"'"), 2u);
  EXPECT_EQ(test::countOf(log, L"File already exists"), 1u);
  EXPECT_EQ(test::countOf(log, L"Download done"), 1u);
}

// What an earlier run left behind decides the conditional header.
TEST_F(Download, DownloadsOneAfterAnotherKeepTheirConnection) {
  TransferHandlePool::instance().closeIdle();
  server->clearRequests();
  const auto fetch = [&](int i) {
    auto task = boost::make_shared<DownloadTask>(url(kDownloadFile), sandbox.path("cache/copy" + std::to_string(i)));
    task->execute();
    durable::awaitAfterFlushes();  // the side file comes once the copy is on the disk
    EXPECT_EQ(task->state(), TaskState::done);
  };
  for (int i = 0; i < 4; ++i) fetch(i);
  // A download on another thread, after these, takes the same connection.
  std::thread([&] { fetch(4); }).join();
  const auto gets = requests();
  ASSERT_EQ(gets.size(), 5u);
  ASSERT_FALSE(gets.front().client.empty());
  for (const auto& request : gets) EXPECT_EQ(request.client, gets.front().client);
}

TEST_F(Download, EarlierCopiesMakeConditionalRequests) {
  const std::string stored = "old copy";
  struct Case {
    const char* name;
    bool target;
    const char* meta;  // nullptr: no meta file
    const char* ifNoneMatch;
    const char* ifModifiedSince;
  };
  const Case cases[] = {
      {"both values", true, "Sat, 01 Jan 2000 00:00:00 GMT\n\"abc\"\n8\n", "\"abc\"", ""},
      {"no ETag", true, "Sat, 01 Jan 2000 00:00:00 GMT\n\n8\n", "", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"lines ended by CR LF", true, "Sat, 01 Jan 2000 00:00:00 GMT\r\n\"abc\"\r\n8\r\n", "\"abc\"", ""},
      {"no meta file", true, nullptr, "", ""},
      {"no target", false, "Sat, 01 Jan 2000 00:00:00 GMT\n\"abc\"\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox.path("cache"));
    server->clearRequests();
    test::writeFile(logFilePath(), "");
    if (c.target) test::writeFile(target, stored);
    if (c.meta) {
      test::writeFile(meta, c.meta);
      setTime(meta, processStartTime() - 5);
    }
    const auto task = download();
    EXPECT_EQ(task->state(), TaskState::done);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].ifNoneMatch, c.ifNoneMatch);
    EXPECT_EQ(requests()[0].ifModifiedSince, c.ifModifiedSince);
    EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
    if (c.target && !c.meta) {
      EXPECT_EQ(test::countOf(readLogFile(), L"lastModified:  eTag: \n"), 1u);
    }
  }
}

TEST_F(Download, MetaFileAsOldAsTheProgramIsNotCurrent) {
  ASSERT_EQ(download()->state(), TaskState::done);
  setTime(meta, processStartTime());
  ASSERT_EQ(download()->state(), TaskState::done);
  const auto records = requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].status, 304);
  EXPECT_NE(records[1].ifNoneMatch, "");
}

TEST_F(Download, NotModifiedKeepsTheCopyAndRenewsTheMeta) {
  ASSERT_EQ(download()->state(), TaskState::done);
  const std::string stored(kDownloadSize, 'x');
  test::writeFile(target, stored);
  setTime(meta, processStartTime() - 5);

  const auto task = download();
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_EQ(task->responseCode(), 304);
  EXPECT_EQ(test::readFile(target), stored);
  EXPECT_GT(fs::last_write_time(meta), processStartTime());
  EXPECT_FALSE(fs::exists(part));
  // Current now: no further request.
  ASSERT_EQ(download()->state(), TaskState::done);
  EXPECT_EQ(requests().size(), 2u);
}

// A stored copy is confirmed by a conditional request only when it has the
// length its meta file records; any other is fetched again whole, even one
// that is current for this run, and gets a meta file with its length.
TEST_F(Download, StoredCopyNotOfItsRecordedLengthIsFetchedWhole) {
  const std::string whole = test::patternBytes(0, kDownloadSize);
  struct Case {
    const char* name;
    std::size_t length;      // of the stored copy
    const char* lengthLine;  // the meta file's third line; nullptr: as written by the download
    bool currentForThisRun;
    bool conditional;  // a conditional request, answered with 304
  };
  const Case cases[] = {
      {"whole", kDownloadSize, nullptr, false, true},
      {"emptied", 0, nullptr, false, false},
      {"cut to half", kDownloadSize / 2, nullptr, false, false},
      {"cut to half, current for this run", kDownloadSize / 2, nullptr, true, false},
      {"one byte more", kDownloadSize + 1, nullptr, false, false},
      {"meta without a length (an older one)", kDownloadSize, "", false, false},
      {"meta without a length, current for this run", kDownloadSize, "", true, false},
      {"length that is no number", kDownloadSize, "100000 bytes", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox.path("cache"));
    ASSERT_EQ(download()->state(), TaskState::done);
    const std::string written = test::readFile(meta);
    if (c.lengthLine) {
      const std::size_t validators = written.find('\n', written.find('\n') + 1) + 1;
      test::writeFile(meta, written.substr(0, validators) + (*c.lengthLine ? c.lengthLine + std::string("\n") : ""));
    }
    test::writeFile(target, (whole + "+").substr(0, c.length));
    if (!c.currentForThisRun) setTime(meta, processStartTime() - 5);
    server->clearRequests();

    const auto task = download();
    EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].status, c.conditional ? 304 : 200);
    EXPECT_EQ(requests()[0].ifNoneMatch != "", c.conditional);
    EXPECT_EQ(requests()[0].ifModifiedSince, "");
    EXPECT_EQ(test::readFile(target), whole);
    EXPECT_EQ(test::readFile(meta), written.substr(0, written.rfind('\n', written.size() - 2) + 1) +
                                        std::to_string(kDownloadSize) + "\n");
  }
}

TEST_F(Download, AnswerWithoutBothHeadersDropsTheStaleMeta) {
  storeOldCopy("stale");
  server->script(kDownloadFile, R"({"omit_headers": ["Last-Modified"]})");

  const auto task = download();
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
  EXPECT_FALSE(fs::exists(meta));
  EXPECT_EQ(test::countOf(readLogFile(), L"Could not fetch meta data for " + utf8ToWide(target)), 1u);
  // Without meta data the copy is not current: the next download asks again.
  ASSERT_EQ(download()->state(), TaskState::done);
  EXPECT_EQ(requests().size(), 2u);
}

// A failed download leaves the stored copy and its meta file as they were,
// and no ".part" file behind.
TEST_F(Download, FailedTransferLeavesTheStoredCopyAndNoPart) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::size_t requests;
  };
  const Case cases[] = {
      {"cut, then busy", {R"({"cut_after": 52000, "times": 1})", R"({"status": 503, "body": "<html>busy</html>"})"}, 6},
      {"not found", {R"({"status": 404})"}, 1},
      {"server errors", {R"({"status": 500})"}, 6},
      {"endless redirects", {R"({"redirect": "files/pattern.bin"})"}, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailureKeepsTheStoredCopy(c.rules);
    EXPECT_EQ(requests().size(), c.requests);
  }
}

// Short answers of a lying server are failed transfers: the stored copy and
// its meta file stay, so that the next run asks again and gets the file.
TEST_F(Download, AnswerShorterThanDeclaredIsNeverStored) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"206 to a request without a range", {R"({"partial": "0-99"})"}},
      {"206 with less than was asked", {R"({"cut_after": 52000, "times": 1})", R"({"partial": "52000-52099"})"}},
      {"close-delimited body cut short", {R"({"close_delimited": true, "cut_after": 1000})"}},
      {"close-delimited body, which cannot be checked", {R"({"close_delimited": true})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailureKeepsTheStoredCopy(c.rules);

    server->clearScript();
    const auto next = download();
    EXPECT_EQ(next->state(), TaskState::done) << next->error().toText();
    EXPECT_EQ(requests().back().ifNoneMatch, "\"abc\"");
    EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
  }
}

TEST_F(Download, ResumedAndRestartedBodiesEndByteIdentical) {
  for (const std::string second : {"", R"({"ignore_range": true, "times": 1})"}) {
    SCOPED_TRACE(second);
    fs::remove_all(sandbox.path("cache"));
    server->clearRequests();
    server->script(kDownloadFile, R"({"cut_after": 52000, "times": 1})");
    if (!second.empty()) server->script(kDownloadFile, second);
    const auto task = download();
    EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
    EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].range, "bytes=52000-");
  }
}

TEST_F(Download, OccupiedTargetIsMovedAside) {
  // A folder with content cannot be removed; ".old0" is taken by another one.
  test::writeFile(target + "/inside", "x");
  test::writeFile(target + ".old0/inside", "y");
  const auto task = download();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
  EXPECT_EQ(test::readFile(target + ".old2/inside"), "x");
  EXPECT_EQ(test::readFile(target + ".old0/inside"), "y");

  fs::remove(target);
  test::writeFile(target + "/inside", "z");
  for (const char* number : {"2", "4", "6", "8"}) test::writeFile(target + ".old" + number + "/inside", "y");
  fs::remove(meta);
  const auto blocked = download();
  EXPECT_EQ(blocked->state(), TaskState::failed);
  EXPECT_EQ(blocked->error().value(L"Message"), L"Unable to rename: " + utf8ToWide(target));
  EXPECT_EQ(test::readFile(target + "/inside"), "z");
}

TEST_F(Download, TargetFolderIsCreatedOrReported) {
  const std::string deep = sandbox.path("cache/a/b/pattern.bin");
  auto created = boost::make_shared<DownloadTask>(url(kDownloadFile), deep);
  created->execute();
  durable::awaitAfterFlushes();  // the side file comes once the copy is on the disk
  EXPECT_EQ(created->state(), TaskState::done);
  EXPECT_EQ(test::readFile(deep), test::patternBytes(0, kDownloadSize));

  test::writeFile(sandbox.path("blocker"), "a file where a folder should be");
  auto blocked = boost::make_shared<DownloadTask>(url(kDownloadFile), sandbox.path("blocker/sub/pattern.bin"));
  blocked->execute();
  durable::awaitAfterFlushes();  // the side file comes once the copy is on the disk
  EXPECT_EQ(blocked->state(), TaskState::failed);
  EXPECT_EQ(blocked->error().value(L"Message"), L"Unable to create target directory.");
  EXPECT_EQ(blocked->error().value(L"Path"), utf8ToWide(sandbox.path("blocker/sub")));
}

// Whatever lies at the ".part" name (another account's file, a link) is
// replaced by a new file that only this account can write; a folder there,
// which cannot be removed, fails the download before any request.
TEST_F(Download, PartFileIsCreatedAnewWritableOnlyByItsOwner) {
  const std::string victim = sandbox.path("victim.txt");
  test::writeFile(victim, "precious");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"another account's part",
       [&] {
         test::writeFile(part, "planted");
         ASSERT_EQ(::chmod(part.c_str(), 0666), 0);
         ASSERT_EQ(::lchown(part.c_str(), 65534, 65534), 0);
       },
       true},
      {"link to another file", [&] { fs::create_symlink(victim, part); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !test::runsAsRoot()) continue;
    fs::remove_all(sandbox.path("cache"));
    fs::create_directories(sandbox.path("cache"));
    c.plant();
    const auto task = download();
    EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
    EXPECT_EQ(test::readFile(target), test::patternBytes(0, kDownloadSize));
    EXPECT_EQ(test::readFile(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The side file of a download outside the data folder is the account's own.
    ASSERT_EQ(::lstat(meta.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }

  fs::remove_all(sandbox.path("cache"));
  server->clearRequests();
  test::writeFile(part + "/inside", "x");
  const auto task = download();
  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Unable to open file for writing: " + utf8ToWide(part));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(test::countOf(readLogFile(), L"DownloadTask - "), 1u);
  SKIP_UNLESS_ROOT("to give a file to another account");
}

// A write that fails (here: past the file size limit) fails the download.
TEST_F(Download, FailedWriteFailsTheDownload) {
  test::writeFile(target, "old");
  logInfo(L"log opened");
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limited = previous;
  limited.rlim_cur = 40000;
  setrlimit(RLIMIT_FSIZE, &limited);
  const auto task = download();
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(task->state(), TaskState::failed);
  EXPECT_EQ(task->error().value(L"Message"), L"Unable to write file: " + utf8ToWide(part));
  EXPECT_EQ(task->error().value(L"Error"), L"File too large");
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(test::readFile(target), "old");
  EXPECT_FALSE(fs::exists(meta));
  EXPECT_FALSE(fs::exists(part)) << "a part that could not be written is removed";
}

// A download into the data folder waits while another process holds the
// folder's lock, and says so once.
TEST_F(Download, DownloadIntoTheDataFolderWaitsForItsLock) {
  const std::string folder = paths().dataFolder;
  fs::create_directories(folder);
  test::DataFolderHolder holder;
  ASSERT_TRUE(holder.locked());

  auto task = boost::make_shared<DownloadTask>(url(kDownloadFile), joinPath(folder, "cache/pattern.bin"));
  std::thread worker([&] { task->execute(); });
  const bool waited = test::pumpMainLoopUntil(
      [] { return readLogFile().find(L"Waiting for another installation to finish.") != std::wstring::npos; });
  EXPECT_TRUE(waited);
  EXPECT_TRUE(requests().empty());
  holder.release();
  worker.join();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(test::countOf(readLogFile(), L"Waiting for another installation to finish."), 1u);
}

}  // namespace
}  // namespace corvalynth
