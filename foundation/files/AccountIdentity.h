#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

namespace corvalynth {

// The command client runs as root for the account that started it
// (setStartingAccount, SafeFiles.h). What it reads for that account it opens
// with the account's rights, so that root's rights never show the account a
// file it could not read itself.
//
// While an AccountIdentity lives, the calling thread's file-system identity
// is the account's: its user id, group id and groups, as the password and
// group databases give them (looked up once per account; an account without
// an entry gets the overflow group and no others). Root's power to pass file
// permissions leaves with root's file-system user id and comes back with
// it. Only the calling thread changes (raw system calls: the C library's
// set*id functions change every thread), and only in a process that runs as
// root for another account; elsewhere nothing changes. An identity taken
// while the thread has the account's already changes nothing, and the
// outermost gives root's back. What is made inside is the account's (the
// copy makes so only in the account's own places). A thread started inside
// it would keep the account's identity: none is started inside.
class AccountIdentity {
 public:
  // Takes the identity when `wanted`; throws std::system_error when it
  // cannot be taken.
  explicit AccountIdentity(bool wanted = true);
  ~AccountIdentity();
  AccountIdentity(const AccountIdentity&) = delete;
  AccountIdentity& operator=(const AccountIdentity&) = delete;

 private:
  void restore();

  bool switched_ = false;
  std::vector<gid_t> rootGroups_;
};

// Whether this process runs as root for another account, so that
// AccountIdentity switches.
bool readsForAnotherAccount();

// How a source is opened for reading: never through a link at its end,
// never blocking (a FIFO or device opens at once; the caller refuses what is
// no regular file or folder).
inline constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens `name` in the open folder `folder` (AT_FDCWD and a path alike) with
// `flags`, with the served account's rights (AccountIdentity). -1 with
// `error` set when it cannot.
int openAsAccount(int folder, const std::string& name, int flags, boost::system::error_code& error);

}  // namespace corvalynth
