/*
 * Measures the fastest possible inflate-and-check pass over the archives. It reads each archive's
 * member list, opens each archive once, and makes one job per non-folder member, sorted largest
 * first. One thread per hardware thread takes jobs from a shared atomic index. Each thread keeps
 * its own Workspace of buffers and decompressor across its jobs. A member within kWholeMemberLimit
 * is read whole and inflated by libdeflate, and a larger one streams through zlib. The first
 * failure stops new jobs and is rethrown once every thread has joined.
 */
#include "bench/InflateFloor.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "bench/BenchmarkSupport.h"
#include "bench/ZipMembers.h"

namespace corvalynth::bench {

namespace {

// Streaming works in blocks of 1 MiB of compressed input and 256 KiB of inflated output per
// inflate call.
constexpr std::size_t kInputBlock = 1 << 20;
constexpr std::size_t kOutputBlock = 256 << 10;
// ZIP method codes: 0 is stored and 8 is deflated.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// All members of one archive share its descriptor, and threads read it with pread at explicit
// offsets, so no shared file position is moved.
struct Job {
  int descriptor;
  const ZipMember* member;
};

// One thread's buffers and decompressor, made on first use.
struct Workspace {
  std::vector<unsigned char> input = std::vector<unsigned char>(kInputBlock);
  std::vector<unsigned char> output = std::vector<unsigned char>(kOutputBlock);
  // Allocated only when the thread first meets a member that fits whole, then reused for its later
  // jobs.
  std::unique_ptr<unsigned char[]> wholeInput, wholeOutput;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor{
      nullptr, &libdeflate_free_decompressor};
};

// Loops because pread may return fewer bytes than asked; a zero return (end of file before
// `length`) or an error throws.
void readAt(const ZipMember& member, int descriptor, unsigned char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t got = ::pread(descriptor, data, length, static_cast<off_t>(offset));
    if (got <= 0) throw std::runtime_error(member.name + ": cannot read its data");
    data += got;
    length -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
}

// Both sizes are checked because each whole buffer holds exactly kWholeMemberLimit bytes.
bool fitsWhole(const ZipMember& member) {
  return member.size <= kWholeMemberLimit && member.compressedSize <= kWholeMemberLimit;
}

// The CRC-32 of a member within the whole-member limit, read and inflated in one piece.
std::uint32_t inflateWhole(const Job& job, Workspace& space) {
  const ZipMember& member = *job.member;
  if (!space.wholeInput) {
    space.wholeInput.reset(new unsigned char[kWholeMemberLimit]);
    space.wholeOutput.reset(new unsigned char[kWholeMemberLimit]);
    space.decompressor.reset(libdeflate_alloc_decompressor());
    if (!space.decompressor) throw std::bad_alloc();
  }
  const auto compressedSize = static_cast<std::size_t>(member.compressedSize);
  const auto size = static_cast<std::size_t>(member.size);
  readAt(member, job.descriptor, space.wholeInput.get(), compressedSize, memberDataOffset(job.descriptor, member));
  const unsigned char* data = space.wholeInput.get();
  if (member.method == kDeflated) {
    // With no length returned, libdeflate succeeds only when the data inflates to exactly `size`
    // bytes.
    if (libdeflate_deflate_decompress(space.decompressor.get(), data, compressedSize, space.wholeOutput.get(), size,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
      throw std::runtime_error(member.name + ": bad deflate data");
    }
    data = space.wholeOutput.get();
  }
  return libdeflate_crc32(0, data, size);
}

// The CRC-32 of a member of any size, streamed through zlib.
std::uint32_t inflateStreamed(const Job& job, Workspace& space) {
  const ZipMember& member = *job.member;
  std::vector<unsigned char>& input = space.input;
  std::vector<unsigned char>& output = space.output;
  std::uint64_t offset = memberDataOffset(job.descriptor, member);
  std::uint64_t left = member.compressedSize;
  // Reads the smaller of what is left and one input block, then advances. For example, 2.5 MiB
  // left gives reads of 1 MiB, 1 MiB and 0.5 MiB.
  const auto readBlock = [&]() -> std::size_t {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
    readAt(member, job.descriptor, input.data(), wanted, offset);
    offset += wanted;
    left -= wanted;
    return wanted;
  };
  std::uint32_t crc = 0;
  if (member.method == kStored) {
    while (left > 0) crc = libdeflate_crc32(crc, input.data(), readBlock());
    return crc;
  }
  z_stream stream{};
  // Negative window bits select raw deflate with no zlib header, the form ZIP stores.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // With every input byte in, inflate may still owe output of them.
    if (stream.avail_in == 0 && left > 0) {
      stream.avail_in = static_cast<uInt>(readBlock());
      stream.next_in = input.data();
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // An error status, such as no progress once the input has run out, ends the loop and is
    // reported below.
    if (status != Z_OK && status != Z_STREAM_END) break;
    // Only the bytes this call produced are added to the CRC.
    crc = libdeflate_crc32(crc, output.data(), output.size() - stream.avail_out);
  }
  // Called before the throw, so the stream's state is released on bad data too.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error(member.name + ": bad deflate data");
  return crc;
}

std::uint32_t inflateMember(const Job& job, Workspace& space) {
  const ZipMember& member = *job.member;
  if (member.method != kStored && member.method != kDeflated) {
    throw std::runtime_error(member.name + ": unknown method");
  }
  return fitsWhole(member) ? inflateWhole(job, space) : inflateStreamed(job, space);
}

// Closes every descriptor it opened when the measurement returns or throws.
class Descriptors {
 public:
  ~Descriptors() {
    for (const int descriptor : descriptors_) ::close(descriptor);
  }
  int open(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error("cannot open " + path);
    descriptors_.push_back(descriptor);
    return descriptor;
  }

 private:
  std::vector<int> descriptors_;
};

}  // namespace

InflateFloor measureInflateFloor(const std::vector<std::string>& archives) {
  const auto start = Clock::now();
  Descriptors descriptors;
  std::vector<std::vector<ZipMember>> members;
  std::vector<Job> jobs;
  // Reserving keeps push_back from reallocating the outer vector while jobs hold member pointers.
  members.reserve(archives.size());
  InflateFloor floor;
  for (const std::string& archive : archives) {
    members.push_back(readZipMembers(archive));
    const int descriptor = descriptors.open(archive);
    for (const ZipMember& member : members.back()) {
      if (member.isFolder()) continue;
      jobs.push_back({descriptor, &member});
      floor.bytes += member.size;
    }
  }
  // Largest first, so the longest members start early and the small ones even out the threads'
  // finishing times.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.member->size > b.member->size; });
  floor.members = jobs.size();

  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto work = [&] {
    Workspace space;
    // Each atomic increment hands out one index, so every job runs once.
    for (std::size_t index; (index = next++) < jobs.size();) {
      try {
        if (inflateMember(jobs[index], space) != jobs[index].member->crc) {
          throw std::runtime_error(jobs[index].member->name + ": CRC-32 differs");
        }
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        // Pushing the index to the end makes every thread's next fetch end its loop, while jobs
        // already running finish.
        next = jobs.size();
      }
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, and max keeps at least one thread.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  // The time includes reading the member lists and opening the archives, since `start` is taken on
  // entry.
  floor.seconds = seconds(Clock::now() - start);
  return floor;
}

}  // namespace corvalynth::bench
