#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/tasks/Task.h"

namespace corvalynth {

// A file of the download cache that a data loader fetches on its own queue.
// The future's state tells whether the file is available; the download slots
// tell what happened on the network. The contents are read from the file on
// the first call of data(), so a caller that only needs the path never holds
// the file in memory.
class FileFuture : public Task {
 public:
  // State of the download behind the file (done when there is none).
  virtual TaskState downloadState() const = 0;
  // The download's error record (empty when there is no download).
  virtual const Error& downloadError() const = 0;
  // Fraction of the work done, 0 to 1.
  virtual float progress() const = 0;

  // The whole file, read on the first call (only meaningful in state done).
  // Throws std::runtime_error with "Error reading file '…': [n] <message>"
  // when it cannot be read.
  const std::string& data() const;
  // Where the file lies in the download cache.
  const std::string& localPath() const { return localPath_; }
  // The file's byte count, known once the future is done.
  std::uint64_t size() const { return size_.load(); }

 protected:
  explicit FileFuture(std::string localPath);

  // Records why the future fails before doing anything (a local name that
  // is no plain file name); run() then ends failed at once.
  void refuse(Error reason) { refusal_ = std::move(reason); }
  const std::optional<Error>& refusal() const { return refusal_; }
  // Fails the future with the refusal, if there is one.
  bool failIfRefused();

  // Opens the file, takes its size and, with `progress`, reads it through in
  // chunks of 10240 bytes, reporting the fraction read. Done, or failed with
  // the error "Error reading file '…': [n] <message>".
  TaskState checkFile(std::atomic<float>* progress);

 private:
  std::string localPath_;
  std::atomic<std::uint64_t> size_{0};
  std::optional<Error> refusal_;
  mutable std::mutex dataMutex_;
  mutable bool dataRead_ = false;
  mutable std::string data_;
};

// "Error reading file '<path>': [<number>] <message>".
Error fileReadError(const std::string& path, int errorNumber);

}  // namespace corvalynth
