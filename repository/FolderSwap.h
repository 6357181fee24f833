#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace corvalynth {

class CommandClient;
class CommandTask;

// Replaces an installed folder with a new one by renames, through the file
// commands, so that a failure at any step leaves the installed folder as it
// was: its place holds a whole folder or nothing.
//
// The new folder is unpacked into the hidden sibling ".<name>.installing";
// the installed one is renamed to ".<name>.replaced", the new one renamed
// into place, and the old one removed. When the new one cannot be put in
// place the old one comes back; a run stopped between the two renames leaves
// it aside, and the next run puts it back (restoreAside).
class FolderSwap {
 public:
  // The folder `name` in `folder`; `name` must be a plain file name
  // (UnsafeIndexName otherwise).
  FolderSwap(boost::shared_ptr<CommandClient> client, const std::string& folder, const std::wstring& name);

  const std::string& targetPath() const { return targetPath_; }
  const std::string& stagingPath() const { return stagingPath_; }
  const std::string& asidePath() const { return asidePath_; }

  // Puts back a former folder that an interrupted swap left aside and none
  // in its place; a failure is logged. Only a folder of root's or this
  // account's that neither group nor others may write comes back: anything
  // else at the aside name is removed (another account's folder goes aside
  // unentered) and never installed.
  void restoreAside() const;
  // Removes what an earlier run left unpacked, before unpacking anew.
  boost::shared_ptr<CommandTask> clearStaging() const;
  // Removes what an unsuccessful run unpacked; the outcome is left as it is.
  void discardStaging() const;
  // Beside an installed folder that is kept: removes what interrupted runs
  // left unpacked or aside; failures are logged.
  void clearLeftOvers() const;

  // The steps of the swap, in order; on a failure, undo follows.
  //
  // Clears an older folder left aside and moves the installed one (if any)
  // there: empty when done, else the command that failed.
  boost::shared_ptr<CommandTask> setAside();
  // Renames the unpacked folder into place and returns that command.
  boost::shared_ptr<CommandTask> putInPlace() const;
  // Once the new folder is in place: removes the former one; a failure is
  // logged, and the next run's setAside clears it.
  void removeAside() const;

  // After `failedStep` failed, at or after setAside: puts the installed folder
  // back, whether or not that step moved it aside (a failure of the channel
  // to the privileged client says nothing about what the client did), and
  // removes the unpacked one. Whether it put a former folder back. What
  // restoreAside would not put back is removed instead.
  bool undo(const CommandTask& failedStep) const;

 private:
  const boost::shared_ptr<CommandClient> client_;
  const std::string targetPath_;
  const std::string stagingPath_;
  const std::string asidePath_;
  bool installed_ = false;   // a folder was in place when setAside began
  bool movedAside_ = false;  // the rename aside was asked for
};

}  // namespace corvalynth
