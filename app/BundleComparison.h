#pragma once

#include <string>

namespace corvalynth {

// Whether the bundle at `copy` holds what the bundle at `original` holds:
// the same names at every depth, each of the same kind (file, folder, link),
// files with the same bytes and execute bit, links with the same text; and
// nothing in the copy that another account could change (every item is root's
// or this account's, writable by neither group nor others, with no set-id
// bit). Walked by descriptors without following links; false on any doubt
// (an item that cannot be read, one that is neither file, folder nor link).
bool holdsTheSameBundle(const std::string& copy, const std::string& original);

// Whether the files open as `copy` and `original` (read from where each
// descriptor stands) hold the same bytes.
bool holdsTheSameBytes(int copy, int original);

}  // namespace corvalynth
