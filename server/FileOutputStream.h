#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace corvalynth {

// A byte stream into a new file: whatever lies at the path is removed first
// (a link is removed, never followed), and the file is created exclusively,
// readable by everybody and writable only by its owner (mode 0644, whatever
// the creation mask). Write failures set the stream's bad bit; close tells
// whether every byte reached the file (its write-back to the disk has begun).
class FileOutputStream : public std::ostream {
 public:
  FileOutputStream();
  ~FileOutputStream() override;
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  // Closes a file that is open, clears the state and creates `path` anew; on
  // failure the stream is marked failed and errorNumber() tells why.
  bool open(const std::string& path);
  // Writes what is buffered and closes; false when any write or the close
  // failed. Nothing happens when no file is open.
  bool close();
  bool isOpen() const;
  int errorNumber() const;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace corvalynth
