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
// `plugins` is offered in, where the install could only fail: the account
// cannot make entries in it itself, and the privileged copy would refuse
// it, as it lies outside the places where it installs for an ordinary
// account (isPlaceForAccountsPlugins), or lies in the account's own places
// (its home, "/media", "/mnt") where the deepest folder on its way that
// exists is not the account's. The error is the copy's refusal ("Cannot
// change '<folder>': it lies outside the installation folders. Please check
// installation folders.", or "...: it belongs to another account.").
// Nothing for root, who installs anywhere.
std::optional<Error> checkInstallFolders(const Configuration& configuration,
                                         const std::vector<boost::shared_ptr<Plugin>>& plugins);

}  // namespace corvalynth
