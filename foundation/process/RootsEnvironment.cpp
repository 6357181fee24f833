#include "foundation/process/RootsEnvironment.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/Paths.h"

extern char** environ;

namespace corvalynth {

namespace {

// Variables that name modules to load or files and folders of data and
// settings (style sheets, schemas, fonts, translations, character sets,
// host names) for GTK, GDK, GIO, GLib, GDK-pixbuf, Pango, fontconfig, Xlib
// and the C library, or that open GTK's inspector. Those that choose a
// module of the system's by its name (GSETTINGS_BACKEND, GIO_USE_VFS) stay.
constexpr const char* kLoadingVariables[] = {
    "GTK_PATH", "GTK_MODULES", "GTK2_MODULES", "GTK3_MODULES", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_THEME",
    "GTK_IM_MODULE_FILE", "GTK_RC_FILES", "GTK2_RC_FILES", "GTK_DEBUG", "GDK_DEBUG", "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR", "GSETTINGS_SCHEMA_DIR", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "PANGO_RC_FILE",
    "PANGO_LIBDIR", "PANGO_SYSCONFDIR", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "XCURSOR_PATH",
    "XKB_CONFIG_ROOT", "XLOCALEDIR", "XCOMPOSEFILE", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "LOCPATH", "GCONV_PATH",
    "NLSPATH", "TZDIR", "HOSTALIASES", "RES_OPTIONS", "LOCALDOMAIN", "MALLOC_TRACE", "GMON_OUT_PREFIX", "TMPDIR",
};

// The account's own folders, which root takes only where root alone can
// change them (folderSetting).
constexpr const char* kFolderVariables[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                            "XDG_RUNTIME_DIR"};

// The locale variables: one that names a path loads the locale from there.
constexpr const char* kLocaleVariables[] = {
    "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
    "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
    "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

bool namesPath(const char* value) {
  return std::strchr(value, '/') != nullptr;
}

// A time zone read from a file the caller chose: an absolute one ("/x",
// ":/x") but the system's own, or one that climbs out of the zone folder.
bool timeZoneNamesFile(const char* value) {
  const std::string zone = value[0] == ':' ? value + 1 : value;
  if (zone == "/etc/localtime") return false;
  return (!zone.empty() && zone.front() == '/') || zone.find("..") != std::string::npos;
}

}  // namespace

void dropCallersEnvironmentForRoot() {
  if (::geteuid() != 0) return;
  for (const char* name : kLoadingVariables) ::unsetenv(name);
  for (const char* name : kLocaleVariables) {
    if (const char* value = std::getenv(name); value && namesPath(value)) ::unsetenv(name);
  }
  if (const char* zone = std::getenv("TZ"); zone && timeZoneNamesFile(zone)) ::unsetenv("TZ");
  for (const char* name : kFolderVariables) {
    if (std::getenv(name) && !folderSetting(name)) ::unsetenv(name);
  }
  // Outside a sandbox root the home is root's, as Paths takes it; in one a
  // home root alone can change stays (the tests' and the demo's).
  if (runsInSandbox() && folderSetting("HOME")) return;
  if (const std::string home = homeFolderOfAccount(0); !home.empty()) ::setenv("HOME", home.c_str(), 1);
}

std::string makeSandboxRootAbsolute() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  if (!root || !*root || root[0] == '/') return {};
  boost::system::error_code error;
  const boost::filesystem::path current = boost::filesystem::current_path(error);
  if (error || !current.is_absolute()) {
    return std::string("The sandbox root '") + root +
           "' (CORVALYNTH_ROOT) is relative and the current folder cannot be told: " +
           (error ? error.message() : current.string()) + ". Give it as an absolute path.";
  }
  const std::string absolute = (current / root).string();
  ::setenv("CORVALYNTH_ROOT", absolute.c_str(), 1);
  return {};
}

void dropProgramVariables() {
  static constexpr char kPrefix[] = "CORVALYNTH_";
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, kPrefix, sizeof kPrefix - 1) != 0) continue;
    const char* equals = std::strchr(*entry, '=');
    names.emplace_back(*entry, equals ? static_cast<std::size_t>(equals - *entry) : std::strlen(*entry));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace corvalynth
