#pragma once

namespace corvalynth {

// What root's processes mend in the data folder's shared presets when they
// start (root's run, and the privileged copy whenever it runs): what runs
// that ended before they were done left in "presets" and in the plug-ins'
// folders in it (removeStaleTemporaryFiles, FileSystem.h), and the data
// files of root's that an earlier version opened with all of 0777, which
// get 0666 (narrowWidenedDataFiles, Permissions.h): once per version, after
// which a marker of root's in the data folder (".presets-mended", holding
// the version) spares every later start that walk. Only root's folders are
// looked into; failures are logged. Does nothing when this process is not
// root.
void mendSharedPresets();

}  // namespace corvalynth
