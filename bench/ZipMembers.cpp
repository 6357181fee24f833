/*
 * Reads an archive's central directory into ZipMember records and finds where one member's data
 * begins. Both functions throw std::runtime_error when they fail, so callers never get an empty
 * member list or an unchecked offset.
 */
#include "bench/ZipMembers.h"

#include <fcntl.h>

#include <stdexcept>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth::bench {

std::vector<ZipMember> readZipMembers(const std::string& path) {
  const FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) throw std::runtime_error("cannot open " + path);
  std::vector<ZipMember> members;
  for (MemberPlacement& placement : readMemberPlacements(descriptor.get())) {
    members.push_back({std::move(placement)});
  }
  // An archive that yields no member placements counts as unreadable rather than as an empty one.
  if (members.empty()) throw std::runtime_error(path + ": no central directory");
  return members;
}

std::uint64_t memberDataOffset(int descriptor, const ZipMember& member) {
  // Works on a local copy, so findMemberData can fill in dataOffset without changing the caller's
  // member.
  MemberPlacement found = member;
  if (!findMemberData(descriptor, found)) throw std::runtime_error(member.name + ": bad local header");
  return found.dataOffset;
}

}  // namespace corvalynth::bench
