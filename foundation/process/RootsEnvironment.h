#pragma once

#include <string>

namespace corvalynth {

// A process running as root may have been started with another account's
// environment (su -c, sudo -E, doas with keepenv, a launcher that keeps it).
// Called first thing in main, before the C library's locale, GTK or anything
// else reads the environment; does nothing for other processes. It
// - drops the variables that make GTK, GIO, GDK-pixbuf, fontconfig or the C
//   library load modules or read data from a place the caller chose
//   (GTK_PATH, GTK_MODULES, GIO_EXTRA_MODULES, GCONV_PATH, LOCPATH, …, and
//   XDG_CONFIG_DIRS and XDG_DATA_DIRS, so that the system's defaults
//   apply), a locale that names a path (LANG, LC_*) and a time zone that
//   names a file (TZ, TZDIR);
// - sets HOME to root's home from the password database (in a sandbox root
//   it keeps one root alone can change: the tests' and the demo's), and
//   drops XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME (GTK's style sheet
//   and settings), XDG_STATE_HOME and XDG_RUNTIME_DIR where another account
//   may change the folder or one on its way (folderSetting, Paths.h), so
//   that GLib's defaults below root's home apply.
// The loader's own variables (LD_LIBRARY_PATH, LD_PRELOAD, …) have acted
// before main; the system's launchers and the loader's secure mode for a
// set-user-id start drop them.
void dropCallersEnvironmentForRoot();

// Makes a relative sandbox root (CORVALYNTH_ROOT) absolute from the current
// folder, as it is judged, so that every later path built from it stays the
// same wherever a command runs. The problem when it cannot be ("The sandbox
// root '…' (CORVALYNTH_ROOT) is relative and the current folder cannot be
// told: …"), else empty.
std::string makeSandboxRootAbsolute();

// Unsets every variable of the program's own ("CORVALYNTH_…"): a process
// of root's serving another account honours none from that account.
void dropProgramVariables();

}  // namespace corvalynth
