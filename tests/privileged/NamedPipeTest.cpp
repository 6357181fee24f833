/*
 * Exercises NamedPipe, a framed message channel over a FIFO, by pairing it with raw descriptors or
 * a second NamedPipe and pumping the main loop until the pipe's thread has acted. A read end turns
 * length-prefixed frames into messages, even when their bytes arrive split, and keeps them
 * readable after the writer leaves. A write end queues messages until a reader opens, then sends
 * each as a whole frame. Other cases check close, listen, the activity handler, refusals of shared
 * or foreign FIFOs, oversized frames and broken writes, each ending in the closed state with an
 * error text and a log line.
 */
#include "privileged/NamedPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "tests/privileged/PipeTestSupport.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WakeUps.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until the condition holds; the cases assert on the result, taking false as
// the condition not coming true within the wait.
bool waitFor(const std::function<bool()>& condition) {
  return test::pumpMainLoopUntil(condition);
}

// Takes every queued message, oldest first, by reading until read reports none; empty when nothing
// waits. The one string is reused, and each push copies its current content.
std::vector<std::string> drain(NamedPipe& pipe) {
  std::vector<std::string> messages;
  std::string message;
  while (pipe.read(message)) messages.push_back(message);
  return messages;
}

class NamedPipes : public ::testing::Test {
 protected:
  // Each case gets a fresh temporary root, and the FIFO paths lie under its tmp folder, as the
  // first case checks.
  test::TempRoot root;
};

TEST_F(NamedPipes, ReadEndReassemblesSplitFramesAndKeepsThemAfterTheWriterLeaves) {
  NamedPipe pipe;
  pipe.create(L"reader", NamedPipeMode::read);
  const std::string path = NamedPipe::fifoPath(L"reader");
  EXPECT_EQ(path, root.path("tmp/com.corvalynth.reader"));
  // lstat, not stat, so a symlink at the path would not pass as the FIFO; masking with 07777 keeps
  // the setuid, setgid and sticky bits, so the mode must be exactly 0600.
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // No writer yet, so the read end is still waiting in its open.
  EXPECT_EQ(pipe.state(), NamedPipeState::opening);
  const int fd = test::openRawEnd(path, O_WRONLY);
  ASSERT_GE(fd, 0);
  // A writer that has sent nothing yet opens the read end.
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::open; }));
  // frame("hello") is 9 bytes, 4 length bytes then 5 body bytes; the pieces below are 1, 3, 2 and
  // the last 3 bytes, so even the length field arrives split.
  const std::string first = test::frame("hello");
  ASSERT_TRUE(test::writeAll(fd, first.substr(0, 1)));  // 1 + 3 length bytes, then the body in two pieces
  ASSERT_TRUE(test::writeAll(fd, first.substr(1, 3)));
  ASSERT_TRUE(test::writeAll(fd, first.substr(4, 2)));
  // Pumping the loop gives the pipe thread a turn with the partial bytes; the frame is still
  // incomplete, so read must give nothing yet.
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::open; }));
  std::string message;
  EXPECT_FALSE(pipe.read(message));
  ASSERT_TRUE(test::writeAll(fd, first.substr(6)));
  // Frames back to back, an empty one first.
  ASSERT_TRUE(test::writeAll(fd, test::frame("") + test::frame("two") + test::frame("\xC3\xA9t\xC3\xA9")));
  ::close(fd);

  // Closing the only writer gives the read end end of file, which takes it to closed; the messages
  // it assembled stay readable afterwards.
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
  EXPECT_EQ(drain(pipe), (std::vector<std::string>{"hello", "", "two", "\xC3\xA9t\xC3\xA9"}));
  // An ordinary end of file is not an error, so the error text stays empty.
  EXPECT_EQ(pipe.errorText(), L"");
  pipe.close();
  EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the creating end removes its FIFO";
}

// Messages written while no reader exists are queued in the opening state, then go out in write
// order, each as one frame.
TEST_F(NamedPipes, WriteEndSendsEarlyMessagesInOrderAsWholeFrames) {
  NamedPipe pipe;
  pipe.create(L"writer", NamedPipeMode::write);
  pipe.write("first");
  pipe.write("");
  pipe.write(std::string("a\0b", 3));
  EXPECT_EQ(pipe.state(), NamedPipeState::opening);

  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"writer"), O_RDONLY);
  ASSERT_GE(fd, 0);
  // 9 + 4 + 7 are the frame sizes of "first", the empty body and the 3 bytes "a\0b"; the zero byte
  // shows bodies travel by length, not as C strings.
  EXPECT_EQ(test::readExactly(fd, 9 + 4 + 7),
            test::frame("first") + test::frame("") + test::frame(std::string("a\0b", 3)));
  // Once the queued frames have been taken, the write end reports open.
  EXPECT_EQ(pipe.state(), NamedPipeState::open);
  pipe.write("later");
  EXPECT_EQ(test::readExactly(fd, 9), test::frame("later"));
  // True here because every queued message has gone out.
  EXPECT_TRUE(pipe.waitUntilSent(test::eventWaitLimit()));
  ::close(fd);
}

// One object creates the FIFO and the other opens the same name, so both ends are NamedPipe
// objects.
TEST_F(NamedPipes, TwoObjectsCarryLargeAndNonAsciiMessages) {
  NamedPipe made;
  NamedPipe joined;
  made.create(L"pair", NamedPipeMode::write);
  joined.open(L"pair", NamedPipeMode::read);
  const std::string large(200000, 'x');  // more than the FIFO holds: several writes, one message
  made.write("\xE2\x82\xAC 1");
  made.write(large);
  std::vector<std::string> received;
  // Messages may arrive over several loop turns, so each turn drains what is ready; the large body
  // alone takes 200004 bytes on the FIFO.
  ASSERT_TRUE(waitFor([&] {
    for (std::string& m : drain(joined)) received.push_back(std::move(m));
    return received.size() >= 2;
  }));
  EXPECT_EQ(received, (std::vector<std::string>{"\xE2\x82\xAC 1", large}));
}

// A write on a read end and a read on a write end have no effect: the reader gets only "sent", and
// afterwards neither end has anything for read.
TEST_F(NamedPipes, WrongEndsDoNothing) {
  NamedPipe reader;
  NamedPipe writer;
  reader.create(L"ends", NamedPipeMode::read);
  writer.open(L"ends", NamedPipeMode::write);
  reader.write("ignored");
  writer.write("sent");
  std::string message;
  ASSERT_TRUE(waitFor([&] { return reader.read(message); }));
  EXPECT_EQ(message, "sent");
  EXPECT_FALSE(writer.read(message));
  EXPECT_FALSE(reader.read(message));
}

TEST_F(NamedPipes, CloseWhileWaitingForTheOtherSideReturnsAndLogs) {
  // In either mode the pipe blocks in open until the other side comes; a separate name per mode
  // keeps the two rounds' FIFOs apart.
  for (NamedPipeMode mode : {NamedPipeMode::read, NamedPipeMode::write}) {
    NamedPipe pipe;
    const std::wstring name = mode == NamedPipeMode::read ? L"lonely_r" : L"lonely_w";
    pipe.create(name, mode);
    ASSERT_TRUE(waitFor(test::otherThreadsSleep));  // the pipe thread waits in its open
    pipe.close();  // wakes the pipe thread; a read end would otherwise wait for a writer for ever
    // Closing a pipe still waiting in open is no failure: it ends closed with no error text, logs
    // an INFO line and removes its FIFO.
    EXPECT_EQ(pipe.state(), NamedPipeState::closed);
    EXPECT_EQ(pipe.errorText(), L"");
    EXPECT_NE(readLogFile().find(L":INFO] Aborted opening pipe '" + name + L"'\n"), std::wstring::npos);
    struct stat info {};
    EXPECT_NE(::lstat(NamedPipe::fifoPath(name).c_str(), &info), 0);
  }
}

// Twenty rounds in both modes make 40 create-close pairs, each a chance for close to arrive
// before, during or after the thread's first wait; close must return every time and leave the pipe
// closed.
TEST_F(NamedPipes, CloseStraightAfterCreateEndsThePipeThread) {
  // The pipe thread may not have reached its wait yet when the close comes.
  for (int round = 0; round < 20; ++round) {
    for (NamedPipeMode mode : {NamedPipeMode::read, NamedPipeMode::write}) {
      NamedPipe pipe;
      pipe.create(L"hasty", mode);
      pipe.close();
      EXPECT_EQ(pipe.state(), NamedPipeState::closed);
    }
  }
}

// One end per mode, each on its own FIFO, so two pipe threads wait for a peer at the same time.
TEST_F(NamedPipes, IdleEndsSleepUntilTheOtherSideActs) {
  NamedPipe reader, writer;
  reader.create(L"idle_r", NamedPipeMode::read);
  writer.create(L"idle_w", NamedPipeMode::write);
  // Both wait for their other side: looking again every 20 ms would make some
  // 30 switches here.
  ASSERT_TRUE(waitFor(test::otherThreadsSleep));
  if (test::kWakeUpsCountable) {
    // Fewer than 6 wake-ups in 300 ms for the whole process; this is checked only where the
    // platform lets wake-ups be counted.
    EXPECT_LT(test::wakeUpsWhileSleeping(300ms), 6);
  }

  // The raw ends play the other processes: a writer for the read end's FIFO and a reader for the
  // write end's.
  const int writing = test::openRawEnd(NamedPipe::fifoPath(L"idle_r"), O_WRONLY);
  const int reading = test::openRawEnd(NamedPipe::fifoPath(L"idle_w"), O_RDONLY);
  ASSERT_GE(writing, 0);
  ASSERT_GE(reading, 0);
  ASSERT_TRUE(waitFor([&] { return reader.state() == NamedPipeState::open && writer.state() == NamedPipeState::open; }));
  // Open and idle: the write end's queue is not looked at every 100 ms either.
  if (test::kWakeUpsCountable) {
    EXPECT_LT(test::wakeUpsWhileSleeping(300ms), 6);
  }

  ASSERT_TRUE(test::writeAll(writing, test::frame("ping")));
  std::string message;
  EXPECT_TRUE(waitFor([&] { return reader.read(message); }));
  EXPECT_EQ(message, "ping");
  writer.write("pong");
  // 8 bytes: 4 length bytes and "pong".
  EXPECT_EQ(test::readExactly(reading, 8), test::frame("pong"));
  ::close(writing);
  ::close(reading);
}

// Writers that follow each other with nothing between them, overlap, or send
// nothing at all each reach a listening read end; between them it keeps its
// FIFO and sleeps.
TEST_F(NamedPipes, AListeningReadEndTakesWriterAfterWriter) {
  // listen keeps one read end and its FIFO across successive writers, where a created read end
  // closes at its writer's end of file.
  NamedPipe pipe;
  pipe.listen(L"listener");
  const std::string path = NamedPipe::fifoPath(L"listener");
  std::vector<std::string> sent;
  // Twenty writers one after another, each closing before the next opens; writer 5 sends nothing,
  // so this loop expects 19 messages.
  for (int i = 0; i < 20; ++i) {
    const int fd = test::openRawEnd(path, O_WRONLY);
    ASSERT_GE(fd, 0) << "writer " << i;
    if (i == 5) {
      ::close(fd);  // a writer that leaves without a word
      continue;
    }
    sent.push_back("writer " + std::to_string(i));
    ASSERT_TRUE(test::writeAll(fd, test::frame(sent.back())));
    ::close(fd);
  }
  // One writer comes and goes while another holds the FIFO open.
  const int outer = test::openRawEnd(path, O_WRONLY);
  // inner opens while outer holds the FIFO, writes and closes; the read end sees no end of file
  // until outer closes too, and inner's message comes first because it was written first.
  const int inner = test::openRawEnd(path, O_WRONLY);
  ASSERT_GE(outer, 0);
  ASSERT_GE(inner, 0);
  ASSERT_TRUE(test::writeAll(inner, test::frame("inner")));
  ::close(inner);
  ASSERT_TRUE(test::writeAll(outer, test::frame("outer")));
  ::close(outer);
  // sent now holds 21 messages: 19 from the loop, then inner and outer.
  sent.insert(sent.end(), {"inner", "outer"});

  std::vector<std::string> received;
  // Drained across loop turns, since the writers' bytes may reach the pipe over several of them.
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& message : drain(pipe)) received.push_back(message);
    return received.size() >= sent.size();
  }));
  EXPECT_EQ(received, sent);
  // The listening end stays open with no error after every writer has left, and its FIFO is still
  // there.
  EXPECT_EQ(pipe.state(), NamedPipeState::open);
  EXPECT_EQ(pipe.errorText(), L"");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // With every writer gone it sleeps until the next one comes.
  EXPECT_LT(test::busyTimeWhileSleeping(300ms), 100ms);
  if (test::kWakeUpsCountable) {
    EXPECT_LT(test::wakeUpsWhileSleeping(300ms), 6);
  }

  // A writer after the idle spell is still taken by the same read end.
  const int late = test::openRawEnd(path, O_WRONLY);
  ASSERT_GE(late, 0);
  ASSERT_TRUE(test::writeAll(late, test::frame("late")));
  ::close(late);
  std::string message;
  ASSERT_TRUE(waitFor([&] { return pipe.read(message); }));
  EXPECT_EQ(message, "late");

  pipe.close();
  EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the listening end removes its FIFO";
}

// The handler runs once per message and once when the pipe ends: two frames make 2 calls and the
// writer's close makes the third.
TEST_F(NamedPipes, TheActivityHandlerHearsOfEachMessageAndOfTheEnd) {
  NamedPipe pipe;
  std::atomic<int> calls{0};
  pipe.setActivityHandler([&] { ++calls; });
  pipe.create(L"activity", NamedPipeMode::read);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"activity"), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::writeAll(fd, test::frame("one") + test::frame("two")));
  ASSERT_TRUE(waitFor([&] { return calls == 2; }));
  EXPECT_EQ(pipe.state(), NamedPipeState::open);
  ::close(fd);
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed && calls == 3; }));
  EXPECT_EQ(drain(pipe), (std::vector<std::string>{"one", "two"}));

  // With the handler cleared, a new create on the same object and its close must not call the old
  // one, so the count stays at 3.
  pipe.setActivityHandler({});
  pipe.create(L"activity", NamedPipeMode::read);
  pipe.close();
  EXPECT_EQ(calls, 3);
}

// Each case starts a pipe in a way that fails, then checks it ends closed with its error text kept
// and logged as a WARN line.
TEST_F(NamedPipes, FailuresEndInTheClosedStateWithTheirText) {
  struct PipeCase {
    const char* what;
    std::function<void(NamedPipe&)> start;
    std::wstring text;
  };
  // A regular file at the FIFO path of "taken" blocks both creating and opening a FIFO there.
  const std::string blocker = NamedPipe::fifoPath(L"taken");
  test::writeFile(blocker, "a file");
  // The invalid-mode case casts 3 to a mode; after the loop it is checked that no FIFO was made
  // for it.
  const std::vector<PipeCase> cases = {
      {"open without FIFO", [](NamedPipe& p) { p.open(L"missing", NamedPipeMode::read); },
       L"Could not open named pipe. Error: 'No such file or directory'"},
      {"invalid mode", [](NamedPipe& p) { p.create(L"mode3", static_cast<NamedPipeMode>(3)); }, L"Invalid pipe mode"},
      {"path taken by a file", [](NamedPipe& p) { p.create(L"taken", NamedPipeMode::read); },
       L"Could not create named pipe. Error: 'File exists'"},
      {"a file opened as FIFO", [](NamedPipe& p) { p.open(L"taken", NamedPipeMode::read); },
       L"Could not open named pipe. Error: 'Not a private named pipe of the expected owner'"},
  };
  for (const PipeCase& c : cases) {
    NamedPipe pipe;
    c.start(pipe);
    ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; })) << c.what;
    EXPECT_EQ(pipe.errorText(), c.text) << c.what;
    EXPECT_NE(readLogFile().find(L":WARN] " + c.text + L"\n"), std::wstring::npos) << c.what;
  }
  struct stat info {};
  EXPECT_NE(::lstat(NamedPipe::fifoPath(L"mode3").c_str(), &info), 0);
  // The failed create leaves the blocking file's content untouched.
  EXPECT_EQ(test::readFile(blocker), "a file");
}

// A pipe made again after each failure, as the first instance's channel is,
// logs a failure once until it fails another way.
TEST_F(NamedPipes, APipeThatFailsTheSameWayAgainSaysSoOnce) {
  // The same file makes every listen on "taken" fail the same way.
  test::writeFile(NamedPipe::fifoPath(L"taken"), "a file");
  const std::wstring taken = L"Could not create named pipe. Error: 'File exists'";
  // Counts the failure text in the whole log, resuming one character past each match.
  const auto logged = [&taken] {
    const std::wstring log = readLogFile();
    std::size_t count = 0;
    for (std::size_t at = log.find(taken); at != std::wstring::npos; at = log.find(taken, at + 1)) ++count;
    return count;
  };
  NamedPipe pipe;
  // Three identical failures each set the error text, but the log holds the line once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    pipe.listen(L"taken");
    ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
    EXPECT_EQ(pipe.errorText(), taken);
  }
  EXPECT_EQ(logged(), 1u);

  // A different failure in between resets the repeat check, so the next "taken" failure is logged
  // again: 2 in all.
  pipe.open(L"missing", NamedPipeMode::read);
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
  pipe.listen(L"taken");
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
  EXPECT_EQ(logged(), 2u);
}

// A FIFO opened up to 0666, a symlink to it, and a private 0600 FIFO checked against another owner
// are all refused; only the private FIFO with the expected owner is accepted.
TEST_F(NamedPipes, OpensOnlyPrivateFifosOfTheExpectedOwner) {
  const std::string open = NamedPipe::fifoPath(L"shared");
  ::mkdir(root.path("tmp").c_str(), 0755);
  // The mkdir above, whose result is ignored because tmp may already exist, lets these FIFOs be
  // made before any pipe has made the folder.
  ASSERT_EQ(::mkfifo(open.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  ASSERT_EQ(::symlink(open.c_str(), NamedPipe::fifoPath(L"link").c_str()), 0);
  ASSERT_EQ(::mkfifo(NamedPipe::fifoPath(L"private").c_str(), 0600), 0);

  const std::wstring refusal = L"Could not open named pipe. Error: 'Not a private named pipe of the expected owner'";
  NamedPipe shared;
  NamedPipe linked;
  NamedPipe foreign;
  shared.open(L"shared", NamedPipeMode::read);
  linked.open(L"link", NamedPipeMode::read);
  // The third argument is the expected owner; here it differs from the FIFO's real owner.
  foreign.open(L"private", NamedPipeMode::read, ::geteuid() + 1);
  for (NamedPipe* pipe : {&shared, &linked, &foreign}) {
    ASSERT_TRUE(waitFor([&] { return pipe->state() == NamedPipeState::closed; }));
    EXPECT_EQ(pipe->errorText(), refusal);
  }
  NamedPipe reused;
  reused.create(L"shared", NamedPipeMode::read);  // ours, but others could have opened it
  ASSERT_TRUE(waitFor([&] { return reused.state() == NamedPipeState::closed; }));
  EXPECT_EQ(reused.errorText(), refusal);

  NamedPipe own;
  // The same private FIFO with the default owner is accepted, and a frame written to it comes
  // through.
  own.open(L"private", NamedPipeMode::read);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"private"), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::writeAll(fd, test::frame("welcome")));
  std::string message;
  EXPECT_TRUE(waitFor([&] { return own.read(message); }));
  EXPECT_EQ(message, "welcome");
  ::close(fd);
}

// The read end takes "ok", then a length field over its limit (little-endian, as frame builds it)
// ends it with an error, while the earlier message stays readable.
TEST_F(NamedPipes, AnOversizedFrameEndsTheReadEnd) {
  NamedPipe pipe;
  pipe.create(L"big", NamedPipeMode::read);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"big"), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::writeAll(fd, test::frame("ok") + std::string("\x01\x00\x00\x01", 4)));  // 16 MiB + 1
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
  EXPECT_EQ(pipe.errorText(), L"Could not read named pipe. Error: 'Message too long'");
  EXPECT_EQ(drain(pipe), std::vector<std::string>{"ok"});
  ::close(fd);
}

// After the only reader closes, later messages are dropped: waitUntilSent still succeeds, and the
// pipe stays open with no error.
TEST_F(NamedPipes, MessagesToAGoneReaderAreDroppedAndTheProcessGoesOn) {
  NamedPipe pipe;
  pipe.create(L"gone", NamedPipeMode::write);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"gone"), O_RDONLY);
  ASSERT_GE(fd, 0);
  pipe.write("one");
  EXPECT_EQ(test::readExactly(fd, 7), test::frame("one"));
  ::close(fd);
  pipe.write("two");
  pipe.write("three");
  EXPECT_TRUE(pipe.waitUntilSent(test::eventWaitLimit()));
  EXPECT_EQ(pipe.state(), NamedPipeState::open);
  EXPECT_EQ(pipe.errorText(), L"");
}

// The reader takes only 10 bytes (4 length, 6 body) and closes while the write end is still
// mid-frame, which ends it closed with Broken pipe.
TEST_F(NamedPipes, AWriteFailingMidFrameEndsTheWriteEnd) {
  NamedPipe pipe;
  pipe.create(L"cut", NamedPipeMode::write);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"cut"), O_RDONLY);
  ASSERT_GE(fd, 0);
  pipe.write(std::string(1 << 20, 'x'));  // far more than the FIFO holds
  EXPECT_EQ(test::readExactly(fd, 10).size(), 10u);
  ::close(fd);
  ASSERT_TRUE(waitFor([&] { return pipe.state() == NamedPipeState::closed; }));
  EXPECT_EQ(pipe.errorText(), L"Could not write named pipe. Error: 'Broken pipe'");
}

// abort stops the thread but keeps the queue, so a second create on the same name sends "kept", 8
// bytes framed.
TEST_F(NamedPipes, CreateAgainStartsANewThreadAndKeepsTheQueue) {
  NamedPipe pipe;
  pipe.create(L"again", NamedPipeMode::write);
  pipe.write("kept");
  pipe.abort();
  pipe.create(L"again", NamedPipeMode::write);
  const int fd = test::openRawEnd(NamedPipe::fifoPath(L"again"), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(test::readExactly(fd, 8), test::frame("kept"));
  ::close(fd);
}

}  // namespace
}  // namespace corvalynth
