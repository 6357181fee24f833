#include "tests/app/NameTaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace corvalynth::test {

using namespace std::chrono_literals;

const char kTakeWithEmptyFolders[] = "while (1) { mkdir \"$ARGV[0]/$ARGV[1]\", 0700; }";
const char kTakeWithFiles[] =
    "use Fcntl; while (1) { sysopen(my $h, \"$ARGV[0]/$ARGV[1]\", O_WRONLY | O_CREAT | O_EXCL, 0644) && close $h; }";
const char kTakeWithFullFolders[] =
    "for my $i (1 .. 3000) { my $f = \"$ARGV[0]/.mine-$i\"; mkdir $f, 0700; open(my $h, '>', \"$f/kept\"); "
    "close $h; push @f, $f; } print \"made\\n\"; my $i = 0; "
    "while ($i < @f) { $i++ if rename $f[$i], \"$ARGV[0]/$ARGV[1]\"; } sleep 600;";

std::unique_ptr<ChildProcess> keepTaking(const Account& account, const char* script, const std::string& folder,
                                         const std::string& name) {
  const std::string id = std::to_string(account.uid);
  auto taker = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                               "/usr/bin/perl", "-e", std::string("$| = 1; print \"ready\\n\"; ") + script, folder,
                               name},
      true);
  EXPECT_EQ(taker->readLine(60s), std::optional<std::string>("ready"));
  if (script == kTakeWithFullFolders) {
    EXPECT_EQ(taker->readLine(120s), std::optional<std::string>("made"));
  }
  return taker;
}

}  // namespace corvalynth::test
