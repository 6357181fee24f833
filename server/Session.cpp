/*
 * Keeps the account session in a file shared by threads and processes. Every read and save goes
 * through withSessionLock, which holds a mutex inside this process while it tries the
 * inter-process ProcessMutex named by detail::sessionLockName, pausing longer between tries.
 * createInstance loads the file and publishes the global session. load then watches the file so
 * that outside changes come in through reload. assign and update take another session's content,
 * save it and fire changed. sessionJson writes the JSON and Session::parse reads it back.
 */
#include "server/Session.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/ProcessMutex.h"
#include "foundation/settings/JsonReader.h"
#include "sdk/src/common/util/LcgRandom.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// The pauses grow with the attempt number; the first is 0 ms because attempt starts at 0.
constexpr int kLockTries = 20;

// Set only after load returns, so a load that throws leaves it empty and get() returns nothing
// while loading.
boost::shared_ptr<Session> globalSession;

// Empty unless a test sets one, which then replaces the sleep.
detail::LockPause lockPause;

// Keeps the threads of this process from overlapping on the file: the
// inter-process lock does not, since record locks belong to the process.
std::mutex& sessionFileMutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs `work` on the file under the inter-process lock, trying twenty times
// with growing, slightly random pauses.
template <typename Work>
void withSessionLock(const Session* session, Work&& work) {
  std::lock_guard guard(sessionFileMutex());
  // Mixing the session's address into the time gives two sessions starting in the same second
  // different pauses.
  LcgRandom random(static_cast<std::uint64_t>(std::time(nullptr)) + reinterpret_cast<std::uintptr_t>(session));
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    {
      ProcessMutex mutex;
      if (mutex.lock(detail::sessionLockName())) {
        work();
        mutex.releaseWaiters();
      }
      // A try that took the lock returns here once work is done; an exception from work passes
      // straight out of withSessionLock.
      if (mutex.isLocked()) return;
      // A lock file that cannot be opened (a folder in its place) stays so:
      // trying again changes nothing.
      if (!mutex.openFailure().empty()) throw std::runtime_error("Session: " + mutex.openFailure());
      if (mutex.waitTimedOut()) break;  // the holder keeps its waiters: trying again waits as long again
    }
    // Example: attempt 0 pauses 0 ms, and attempt 3 pauses 3 × (10 + nextInt(5)) ms.
    const std::chrono::milliseconds pause(attempt * (10 + random.nextInt(5)));
    if (lockPause) {
      lockPause(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  // Reached after twenty failed tries, or earlier after a wait that timed out.
  throw std::runtime_error("Session: could not get mutex in reasonable time");
}

// Anything but a regular file at the name (a FIFO, say) counts as no file.
bool sessionFileExists() {
  boost::system::error_code error;
  // The error_code overload does not throw; a missing file or a failed status both give false.
  return boost::filesystem::is_regular_file(boost::filesystem::status(sessionFilePath(), error));
}

boost::shared_ptr<Session> readSessionFile(const Session* session) {
  boost::property_tree::ptree tree;
  // Never blocks on a FIFO planted at the file's name.
  withSessionLock(session, [&tree] { readJsonFile(sessionFilePath(), tree); });
  // Parsing runs outside the lock; a missing "id" throws a ptree_error here.
  return Session::parse(tree);
}

// Writes {"id": ..., "users": [{"email", "name", "id"}, ...]} pretty-printed, with every wide
// string turned into UTF-8.
std::string sessionJson(const std::wstring& id, const std::vector<SessionUser>& users) {
  boost::property_tree::ptree tree;
  tree.put("id", wideToUtf8(id));
  boost::property_tree::ptree list;
  for (const SessionUser& user : users) {
    boost::property_tree::ptree item;
    item.put("email", wideToUtf8(user.email));
    item.put("name", wideToUtf8(user.name));
    item.put("id", wideToUtf8(user.id));
    list.push_back({"", item});
  }
  tree.put_child("users", list);
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, true);
  return out.str();
}

}  // namespace

std::wstring detail::sessionLockName() {
  return L"cvl_session";
}

void detail::setSessionLockPause(LockPause pause) {
  lockPause = std::move(pause);
}

// Each account has its own session, which no other account may read: the
// session id is a secret.
std::string sessionFilePath() {
  return paths().userDataFolder + "session";
}

Session::Session() = default;

Session::~Session() = default;

// load runs before the session is published, and its shared_from_raw needs the session already
// owned by a shared pointer, as make_shared arranges.
void Session::createInstance() {
  auto session = boost::make_shared<Session>();
  session->load();
  globalSession = session;
}

boost::shared_ptr<Session> Session::get() {
  return globalSession;
}

void Session::releaseInstance() {
  globalSession.reset();
}

void Session::reset() {
  {
    // The removal takes only the in-process mutex, not the inter-process lock.
    std::lock_guard guard(sessionFileMutex());
    boost::system::error_code ignored;
    boost::filesystem::remove(sessionFilePath(), ignored);
  }
  if (const boost::shared_ptr<Session> session = get()) session->assign(Session());
}

boost::shared_ptr<Session> Session::parse(const boost::property_tree::ptree& tree) {
  auto session = boost::make_shared<Session>();
  session->id_ = utf8ToWide(tree.get<std::string>("id"));
  // A tree without "users" gives a session with no users; "email" and "name" are required in each
  // entry, while "id" defaults to empty.
  if (const auto users = tree.get_child_optional("users")) {
    for (const auto& [key, item] : *users) {
      SessionUser user;
      user.email = utf8ToWide(item.get<std::string>("email"));
      user.name = utf8ToWide(item.get<std::string>("name"));
      user.id = utf8ToWide(item.get<std::string>("id", ""));
      session->users_.push_back(std::move(user));
    }
  }
  return session;
}

void Session::load() {
  // With no file at start, no watch is set up here.
  if (!sessionFileExists()) return;
  boost::shared_ptr<Session> read;
  try {
    read = readSessionFile(this);
  } catch (const boost::property_tree::ptree_error& e) {
    setAsideUnreadableFile(utf8ToWide(e.what()));
    return;
  }
  takeContent(*read);
  changed.emit(*this);
  watcher_.changed.then(boost::shared_from_raw(this), this, &Session::reload);
  watcher_.watch(sessionFilePath());
}

void Session::setAsideUnreadableFile(const std::wstring& reason) {
  const std::string path = sessionFilePath();
  logWarning(L"The session file could not be read (" + reason + L"); going on logged out.");
  std::lock_guard guard(sessionFileMutex());
  // A failed rename only logs a warning; the session stays empty either way.
  if (std::rename(path.c_str(), (path + ".unreadable").c_str()) != 0) {
    logWarning(L"The unreadable session file could not be set aside: " + utf8ToWide(std::strerror(errno)));
  }
}

void Session::reload() {
  if (!sessionFileExists()) return;
  // Unlike load, a parse error here is not caught.
  const boost::shared_ptr<Session> read = readSessionFile(this);
  if (sameContentAs(*read)) return;
  takeContent(*read);
  changed.emit(*this);
}

void Session::save() {
  // The JSON is built before taking the lock, so the lock covers only the write.
  const std::string json = sessionJson(id_, users_);
  withSessionLock(this, [&json] {
    const std::string path = sessionFilePath();
    boost::system::error_code error;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), error);
    if (!error) writeFileReplacing(path, json, kPrivateFileMode, error);
    // Thrown inside the lock, the error passes out of withSessionLock and out of save.
    if (error) throw boost::filesystem::filesystem_error("Could not write the session file", path, error);
  });
}

void Session::assign(const Session& other) {
  // If save throws, the content has already been taken but changed does not fire.
  takeContent(other);
  save();
  changed.emit(*this);
}

void Session::update(const Session& other) {
  assign(other);
}

bool Session::sameContentAs(const Session& other) const {
  return id_ == other.id_ && users_ == other.users_;
}

void Session::takeContent(const Session& other) {
  // Assigning a session to itself copies nothing; assign then only saves and fires changed.
  if (&other == this) return;
  id_ = other.id_;
  users_ = other.users_;
}

}  // namespace corvalynth
