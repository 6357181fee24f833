#pragma once

#include <boost/shared_ptr.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/process/Process.h"

namespace corvalynth {

// Process on POSIX: posix_spawn of the bundle's executable, either detached in
// a session of its own (a new instance) or through the elevation launcher
// (administrator rights). A thread waits for the program, so its end is seen
// and no zombie stays behind. A launcher that ends with 126 (the user
// dismissed the request) or 127 (rights not granted) means the program never
// started: status 0 with an error text, and so does a launcher that is not
// there; the three also give an elevation refusal.
class PosixProcess : public Process {
 public:
  PosixProcess();
  ~PosixProcess() override;

  // With `program` (a descriptor), the executable must be the file open as
  // it (see Process::launchByPath).
  void launch(const std::string& path, const std::vector<std::wstring>& arguments, int flags,
              std::optional<int> program = std::nullopt);
  void launchOpened(int program, const std::string& name, const std::vector<std::wstring>& arguments, int flags);

  int status() const override;
  std::wstring errorText() const override;
  std::wstring elevationRefusal() const override;
  // The started program's process id; -1 when nothing started.
  int pid() const;

 private:
  struct Child;  // shared with the thread that waits for the program
  void fail(const std::wstring& text, const std::wstring& refusal = {});
  // Starts argv (the launcher's, when elevated) with `arguments` appended;
  // `program`, when given, is the program's descriptor (see launchOpened).
  void start(std::vector<std::string> argv, const std::vector<std::wstring>& arguments, bool elevated,
             int program = -1);

  boost::shared_ptr<Child> child_;
};

}  // namespace corvalynth
