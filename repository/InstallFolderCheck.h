#pragma once

#include <boost/shared_ptr.hpp>
#include <optional>
#include <vector>

#include "sdk/src/common/util/error/Error.h"

namespace corvalynth {

class Configuration;
class Plugin;

// Before an ordinary account's install fetches a package or asks for
// administrator rights: the folder of an enabled format that one of
// `plugins` is offered in, where the install could only fail. A folder that
// is not absolute fails as the file commands fail it ("Absolute path
// required, got: '…'. Please check installation folders."); one the
// account cannot make entries in itself fails where the privileged copy
// would refuse it, with the copy's message (judgeTarget, CommandScope.h:
// outside the installation folders, another account's on the way, or a
// folder on the way that root alone cannot change). Nothing for root, whose
// commands judge their folders themselves.
std::optional<Error> checkInstallFolders(const Configuration& configuration,
                                         const std::vector<boost::shared_ptr<Plugin>>& plugins);

}  // namespace corvalynth
