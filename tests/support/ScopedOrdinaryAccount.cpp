#include "tests/support/ScopedOrdinaryAccount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <system_error>

namespace corvalynth::test {

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

ScopedOrdinaryAccount::ScopedOrdinaryAccount(const std::string& path, const std::string& top)
    : wasRoot_(::geteuid() == 0) {
  if (!wasRoot_) return;
  for (boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
       folder.string().size() >= top.size(); folder = folder.parent_path()) {
    ::chmod(folder.c_str(), 0755);
  }
  if (::seteuid(kNobody) != 0) throw std::system_error(errno, std::generic_category(), "seteuid");
}

ScopedOrdinaryAccount::~ScopedOrdinaryAccount() {
  if (wasRoot_) ::seteuid(0);
}

}  // namespace corvalynth::test
