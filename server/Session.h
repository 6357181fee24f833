#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files/FileWatcher.h"
#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

// One user of the account.
struct SessionUser {
  std::wstring name;
  std::wstring email;
  std::wstring id;  // may be empty

  bool operator==(const SessionUser&) const = default;
};

// The account session: the session id that the maker's server issued and the
// account's users, kept in the file "session" of the data folder. Every read
// and write of the file happens under the inter-process lock "cvl_session"
// and, within this process, under one mutex, since the API worker writes the
// file while the main thread reads it. A file is replaced through a new file
// and a rename, so a reader never meets half of it.
//
// The session id is a secret: it never goes into a log line or an error.
class Session : public boost::enable_shared_from_raw {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the process-wide session and loads it from its file. A file that
  // cannot be read as a session is set aside and the session starts empty
  // (logged out); other failures store no global session and pass on.
  static void createInstance();
  // The process-wide session, or empty.
  static boost::shared_ptr<Session> get();
  static void releaseInstance();
  // Removes the session file (errors ignored), then empties the global
  // session, which saves it (an empty id, no users) and fires `changed`.
  static void reset();
  // A session from the file's root or the "session" object of a server reply;
  // throws a property-tree error when a required key is missing.
  static boost::shared_ptr<Session> parse(const boost::property_tree::ptree& tree);

  // Reads the file when it exists, fires `changed` and from then on reloads
  // the file whenever it changes. Needs the session held by a shared pointer.
  // Every account shares the file: one that is not a session (broken JSON, no
  // "id", nested too deeply) is logged and renamed to "session.unreadable",
  // and this session stays empty.
  void load();
  // Reads the file again when it exists. The content is taken without saving
  // it back, and `changed` fires only when it differs from what this session
  // holds, so reading back this process's own save (or another process's)
  // starts no round of saves.
  void reload();
  void save();
  // Take the other session's id and users, save, and fire `changed`.
  void assign(const Session& other);
  void update(const Session& other);

  const std::wstring& id() const { return id_; }
  const std::vector<SessionUser>& users() const { return users_; }

  EventSlot<Session&> changed;

 private:
  void setAsideUnreadableFile(const std::wstring& reason);
  bool sameContentAs(const Session& other) const;
  void takeContent(const Session& other);

  std::vector<SessionUser> users_;
  std::wstring id_;
  FileWatcher watcher_;
};

// "session" in the account's own folder of the user data home, 0600.
std::string sessionFilePath();

namespace detail {
// The lock of this account's session file (a ProcessMutex, whose file lies in
// the account's own folder beside the session, where no other account can
// make it first).
std::wstring sessionLockName();
// How the session file's lock waits between its tries: a sleep, unless a test
// puts its own in place (an empty function brings the sleep back).
using LockPause = std::function<void(std::chrono::milliseconds)>;
void setSessionLockPause(LockPause pause);
}  // namespace detail

}  // namespace corvalynth
