// A GTK module that notes each process that loads it: the effective account
// of the process, one line appended to /tmp/gtk-module-loaded, written as
// soon as the module is loaded, before GTK asks it for anything.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

__attribute__((constructor)) void noteLoad() {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%u\n", static_cast<unsigned>(::geteuid()));
  const int fd = ::open("/tmp/gtk-module-loaded", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, line, static_cast<std::size_t>(length)) < 0) {
    // Nothing to do: the marker stays missing.
  }
  ::close(fd);
}

}  // namespace

// What GTK calls once it has loaded a module.
extern "C" void gtk_module_init(int*, char***) {}
