/*
 * Makes a root process act as "nobody" by its effective user id for the object's life, after
 * opening the folders from just above `path` up to `top` to mode 0755. An ordinary process is left
 * as it is.
 */
#include "tests/support/ScopedOrdinaryAccount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace corvalynth::test {

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

ScopedOrdinaryAccount::ScopedOrdinaryAccount(const std::string& path, const std::string& top)
    : wasRoot_(::geteuid() == 0) {
  if (!wasRoot_) return;
  // Only the text is compared: `top` must be a prefix of `path`.
  if (top.empty() || path.compare(0, top.size(), top) != 0) {
    throw std::invalid_argument("ScopedOrdinaryAccount: '" + path + "' does not lie in '" + top + "'");
  }
  // Example: path /r/t/a/f with top /r/t changes /r/t/a and then /r/t, and stops at /r because it
  // is shorter than top; "/" itself is never changed.
  for (boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
       folder.string().size() >= top.size() && folder.has_relative_path(); folder = folder.parent_path()) {
    ::chmod(folder.c_str(), 0755);
  }
  if (::seteuid(kNobody) != 0) throw std::system_error(errno, std::generic_category(), "seteuid");
}

ScopedOrdinaryAccount::~ScopedOrdinaryAccount() {
  if (wasRoot_) ::seteuid(0);
}

}  // namespace corvalynth::test
