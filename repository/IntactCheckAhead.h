#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace corvalynth {

class AheadWork;

// Whether the copy at `target` is there and is what the package holds under
// `prefix`, but for its top-level `leftOutFolder` (installedCopyMatchesRecord),
// checked now.
bool installedCopyIsIntact(const std::string& packagePath, const std::wstring& prefix, const std::string& target,
                           bool relaxedModes, const std::string& leftOutFolder = {});

// Whether an installed copy (a bundle, a presets folder) is what its package
// holds, asked on the ahead workers as soon as a copy of the package is in
// the download cache, before this run's download of it ends. The answer
// holds for as long as the package file keeps the status it had then: a
// download answered "not modified" leaves the file as it is, a new copy
// replaces it, and the copy is checked again at the task's turn.
class IntactCheckAhead {
 public:
  // Queues the check when a copy of the package is cached already.
  IntactCheckAhead(std::string packagePath, std::wstring prefix, std::string target, bool relaxedModes,
                   std::string leftOutFolder = {});
  ~IntactCheckAhead();
  IntactCheckAhead(const IntactCheckAhead&) = delete;
  IntactCheckAhead& operator=(const IntactCheckAhead&) = delete;

  // At the task's turn, the package fetched: the answer of the check ahead
  // when the package file is still the one it checked against (waiting for
  // a check under way), or else that of a check made now.
  bool matches();
  // Whether the check ahead has found the copy intact against the package
  // file as it is now: matches() then answers at once. From any thread.
  bool answeredIntact();

 private:
  struct Outcome;
  const boost::shared_ptr<Outcome> outcome_;
  boost::shared_ptr<AheadWork> work_;  // none when nothing was cached; set once
  bool awaited_ = false;  // by matches(), on the task's side
};

}  // namespace corvalynth
