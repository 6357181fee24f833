/*
 * Tests Session, the in-memory copy of the session file. The cases cover parsing on load and
 * reload, the exact saved format and file mode, and saves that replace the file rather than
 * rewrite it. They also cover reloads that the file watcher triggers when another thread or
 * process writes, and the cross-process lock with its retry pauses. A helper program run as a
 * child process saves a session or holds the lock. Each test works in a TempRoot, and the fixture
 * releases the Session singleton when the test ends.
 */
#include "server/Session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/FileWatcher.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

const std::string kHelper = SESSION_TEST_HELPER;

// The second user has no "id" and has an unknown key: it loads with an empty id and the key is
// ignored.
const char kTwoUsers[] = R"({"id": "s-42", "users": [
  {"email": "ann@example.com", "name": "Ann", "id": "u1"},
  {"name": "Bo", "email": "bo@example.com", "extra": 1}]})";

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { boost::filesystem::create_directories(paths().dataFolder); }
  // Releasing here keeps a singleton made by createInstance from reaching the next test.
  ~SessionTest() override { Session::releaseInstance(); }

  // A loaded session whose `changed` events are counted.
  boost::shared_ptr<Session> loadedSession() {
    auto session = boost::make_shared<Session>();
    // The counter is attached before load(), so the load's own announcement counts as the first
    // change.
    session->changed.then(token, [this] { ++changes; });
    session->load();
    return session;
  }

  static void writeSessionFile(const std::string& json) { test::writeFile(sessionFilePath(), json); }

  // Moves the file's time away from now, so that the next poll sees a change
  // without waiting for the clock's next second.
  static void backdateSessionFile(std::time_t by = 100) {
    boost::filesystem::last_write_time(sessionFilePath(), std::time(nullptr) - by);
  }

  static ino_t inodeOfSessionFile() {
    struct stat info {};
    // Returns 0 when the file is missing. Comparing inodes tells a replaced file from one
    // rewritten in place.
    return stat(sessionFilePath().c_str(), &info) == 0 ? info.st_ino : 0;
  }

  static boost::shared_ptr<Session> sessionWithId(const std::string& id) {
    boost::property_tree::ptree tree;
    tree.put("id", id);
    // The tree carries only "id", so the session has no users and is saved with "users": "".
    return Session::parse(tree);
  }

  test::TempRoot root;
  EventOwner token = boost::make_shared<int>(0);
  int changes = 0;
};

TEST_F(SessionTest, LoadReadsTheFileAndAnnouncesIt) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  EXPECT_EQ(session->id(), L"s-42");
  EXPECT_EQ(session->users(), (std::vector<SessionUser>{{L"Ann", L"ann@example.com", L"u1"},
                                                         {L"Bo", L"bo@example.com", L""}}));
  EXPECT_EQ(changes, 1);
}

TEST_F(SessionTest, FilesWithoutUsers) {
  for (const char* json : {R"({"id": "a", "users": ""})", R"({"id": "a"})", R"({"id": "a", "users": []})"}) {
    SCOPED_TRACE(json);
    writeSessionFile(json);
    const auto session = loadedSession();
    EXPECT_EQ(session->id(), L"a");
    EXPECT_TRUE(session->users().empty());
  }
}

TEST_F(SessionTest, BadFilesFailAndTakeNothing) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  const std::string tooDeep = R"({"id": "new", "users": )" + std::string(200000, '[');
  for (const char* json : {
           tooDeep.c_str(),                                           // nested too deeply for the reader
           R"({"id": "new", "users": [{"name": "Ann"}]})",           // user without "email"
           R"({"id": "new", "users": [{"email": "a@b.c"}]})",         // user without "name"
           R"({"users": ""})",                                        // no "id"
           R"({"id": "new", )",                                       // not JSON
       }) {
    SCOPED_TRACE(json);
    writeSessionFile(json);
    // A failed reload leaves the already loaded id and both users in place.
    EXPECT_ANY_THROW(session->reload());
    EXPECT_EQ(session->id(), L"s-42");
    EXPECT_EQ(session->users().size(), 2u);
    // The shared file stops no run: it is set aside and the run goes on
    // logged out.
    ASSERT_NO_THROW(Session::createInstance());
    ASSERT_TRUE(Session::get());
    EXPECT_TRUE(Session::get()->id().empty());
    EXPECT_TRUE(Session::get()->users().empty());
    EXPECT_FALSE(boost::filesystem::exists(sessionFilePath()));
    // createInstance moves the unreadable file aside under the ".unreadable" suffix with its bytes
    // unchanged.
    EXPECT_EQ(test::readFile(sessionFilePath() + ".unreadable"), json);
    Session::releaseInstance();
  }
  // None of the failures fired `changed`; the single count comes from the initial load.
  EXPECT_EQ(changes, 1);
  EXPECT_NE(readLogFile().find(L"The session file could not be read"), std::wstring::npos);
}

TEST_F(SessionTest, SaveWritesTheExactFile) {
  writeSessionFile(R"({"id": "s/1", "users": [{"email": "e@x.org", "name": "Zoë"}]})");
  const auto session = loadedSession();
  session->save();
  // The expected text shows four-space indentation, "/" written as \/, Zoë kept as UTF-8 bytes,
  // and a missing user id saved as "".
  EXPECT_EQ(test::readFile(sessionFilePath()),
            "{\n"
            "    \"id\": \"s\\/1\",\n"
            "    \"users\": [\n"
            "        {\n"
            "            \"email\": \"e@x.org\",\n"
            "            \"name\": \"Zo\xC3\xAB\",\n"
            "            \"id\": \"\"\n"
            "        }\n"
            "    ]\n"
            "}\n");
  struct stat info {};
  ASSERT_EQ(stat(sessionFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "no other account reads the session";

  // assign both saves the file and fires `changed`, which brings the count to 2.
  session->assign(*sessionWithId("t"));
  EXPECT_EQ(test::readFile(sessionFilePath()), "{\n    \"id\": \"t\",\n    \"users\": \"\"\n}\n");
  EXPECT_EQ(changes, 2);
}

TEST_F(SessionTest, SaveReplacesTheFileInsteadOfRewritingIt) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  // A reader that opened the file before the save still reads it whole.
  std::ifstream reader(sessionFilePath());
  const ino_t before = inodeOfSessionFile();
  session->assign(*sessionWithId("replaced"));
  EXPECT_NE(inodeOfSessionFile(), before);
  const std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, kTwoUsers);
}

TEST_F(SessionTest, ASaveThatCannotWriteFiresNothing) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  boost::filesystem::remove(sessionFilePath());
  // A directory at the file's path makes the write fail. assign throws, fires no `changed`, and
  // leaves the directory in place.
  boost::filesystem::create_directories(sessionFilePath() + "/in-the-way");
  EXPECT_THROW(session->assign(*sessionWithId("lost")), std::exception);
  EXPECT_TRUE(boost::filesystem::is_directory(sessionFilePath()));
  EXPECT_EQ(changes, 1);
}

TEST_F(SessionTest, WithoutAFileNothingIsLoadedOrWatched) {
  Session::createInstance();
  const auto session = Session::get();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->id().empty());
  EXPECT_TRUE(session->users().empty());
  session->changed.then(token, [this] { ++changes; });

  // The file appears only after createInstance found none, so polling loads nothing.
  writeSessionFile(kTwoUsers);
  backdateSessionFile();
  detail::pollFileWatchers();
  EXPECT_TRUE(session->id().empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(SessionTest, ResetLeavesAnEmptySessionFile) {
  writeSessionFile(kTwoUsers);
  Session::createInstance();
  Session::get()->changed.then(token, [this] { ++changes; });
  // reset writes an empty id with "users": "" and fires `changed` exactly once.
  Session::reset();
  EXPECT_TRUE(Session::get()->id().empty());
  EXPECT_TRUE(Session::get()->users().empty());
  EXPECT_EQ(test::readFile(sessionFilePath()), "{\n    \"id\": \"\",\n    \"users\": \"\"\n}\n");
  EXPECT_EQ(changes, 1);
}

TEST_F(SessionTest, ReloadsWhatAnotherProcessWrote) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  // The helper saves "from-elsewhere" in a separate process. The backdate makes the next poll see
  // a new modification time.
  ASSERT_EQ(test::runProgram({kHelper, "save", "from-elsewhere"}), 0);
  backdateSessionFile();
  const std::string written = test::readFile(sessionFilePath());
  const ino_t inode = inodeOfSessionFile();

  detail::pollFileWatchers();
  EXPECT_EQ(session->id(), L"from-elsewhere");
  EXPECT_TRUE(session->users().empty());
  EXPECT_EQ(changes, 2);
  // Taken as it is, not written back (which would make the other process reload in turn).
  EXPECT_EQ(inodeOfSessionFile(), inode);
  EXPECT_EQ(test::readFile(sessionFilePath()), written);

  // The file time is unchanged since the last poll, so no second reload or event follows.
  detail::pollFileWatchers();
  EXPECT_EQ(changes, 2);
}

TEST_F(SessionTest, ReadingBackItsOwnSaveChangesNothing) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  session->assign(*sessionWithId("mine"));
  backdateSessionFile();
  const ino_t inode = inodeOfSessionFile();
  const auto time = boost::filesystem::last_write_time(sessionFilePath());

  // Polling after its own save adds no event and touches the file neither by inode nor by time.
  detail::pollFileWatchers();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(inodeOfSessionFile(), inode);
  EXPECT_EQ(boost::filesystem::last_write_time(sessionFilePath()), time);
}

TEST_F(SessionTest, AWriteOnAnotherThreadReachesTheWatchedSession) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  std::set<std::wstring> written{L"s-42"};
  std::vector<std::wstring> seen;
  std::thread writer([&] {
    // The writer uses its own Session, so only the file is shared between the threads.
    Session copy;  // as a server reply's session is written on the API worker
    for (int i = 0; i < 200; ++i) copy.assign(*sessionWithId(std::string("w").append(std::to_string(i))));
  });
  for (int i = 0; i < 200; ++i) {
    // The backdate alternates between 1 and 2 seconds back, so consecutive polls always see a
    // different time.
    backdateSessionFile(i % 2 + 1);
    detail::pollFileWatchers();  // reads on this thread while the other writes
    seen.push_back(session->id());
  }
  writer.join();
  for (int i = 0; i < 200; ++i) written.insert(L"w" + std::to_wstring(i));
  // Each id seen must be one that was actually written, either s-42 or one of w0 to w199, never a
  // mix of two saves.
  for (const std::wstring& id : seen) EXPECT_EQ(written.count(id), 1u) << id;

  // A time none of the polls above can have seen, however long the writer took.
  backdateSessionFile(1000);
  detail::pollFileWatchers();
  EXPECT_EQ(session->id(), L"w199");
}

TEST_F(SessionTest, GivesUpWhileAnotherProcessKeepsTheLock) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  // Once the child prints "locked", the lock is held before the save starts.
  test::ChildProcess holder({kHelper, "hold", "0"}, true);
  ASSERT_EQ(holder.readLine(), std::optional<std::string>("locked"));

  std::vector<std::chrono::milliseconds> pauses;
  // The hook receives each pause in place of waiting.
  detail::setSessionLockPause([&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
  test::ScopedRestore sleeping([] { detail::setSessionLockPause(nullptr); });
  try {
    session->assign(*sessionWithId("late"));
    FAIL() << "the save went through a held lock";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Session: could not get mutex in reasonable time");
  }
  // Twenty tries, each followed by a pause that grows with the try: 10 to 14 ms
  // times the number of tries before it.
  ASSERT_EQ(pauses.size(), 20u);
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_GE(pauses[i].count(), 10 * static_cast<long>(i)) << i;
    EXPECT_LE(pauses[i].count(), 14 * static_cast<long>(i)) << i;
  }
  // The failed save leaves the file as it was.
  EXPECT_EQ(test::readFile(sessionFilePath()), kTwoUsers);
}

// Something at the lock's name that cannot be opened as a lock file: the
// save fails at once, naming it, instead of trying twenty times.
TEST_F(SessionTest, ALockFileThatCannotBeOpenedFailsTheSaveAtOnce) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  // The lock file sits next to the account folder, as its name plus "." plus the lock name.
  const std::string lock = accountFolder() + "." + wideToUtf8(detail::sessionLockName());
  boost::filesystem::remove(lock);
  boost::filesystem::create_directories(lock);
  test::ScopedRestore removeLock([lock] { boost::filesystem::remove_all(lock); });
  std::vector<std::chrono::milliseconds> pauses;
  detail::setSessionLockPause([&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
  test::ScopedRestore sleeping([] { detail::setSessionLockPause(nullptr); });
  try {
    session->assign(*sessionWithId("late"));
    FAIL() << "the save went through an unusable lock";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Session: Could not open the lock file " + lock + ": it is not a regular file");
  }
  // No pause was taken, which shows that no retry happened.
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(test::readFile(sessionFilePath()), kTwoUsers);
}

TEST_F(SessionTest, WaitsForALockThatIsReleasedInTime) {
  writeSessionFile(kTwoUsers);
  const auto session = loadedSession();
  test::ChildProcess holder({kHelper, "hold", "300"}, true);
  ASSERT_EQ(holder.readLine(), std::optional<std::string>("locked"));
  // The save waits through the child's hold and then goes through, and the child exits with 0.
  session->assign(*sessionWithId("in-time"));
  EXPECT_NE(test::readFile(sessionFilePath()).find("\"in-time\""), std::string::npos);
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
}  // namespace corvalynth
