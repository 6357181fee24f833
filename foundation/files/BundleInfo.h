#pragma once

#include <string>

#include "sdk/src/common/util/Version.h"

namespace corvalynth {

// What a bundle's "Contents/Info.plist" says about it. Missing keys leave
// their field empty; the version is 0 when absent or not three numbers.
struct BundleInfo {
  std::wstring name;        // "CFBundleName"
  std::wstring productId;   // "ProductId"
  PackedVersion version = 0;  // "CFBundleShortVersionString", packed
  std::wstring executable;  // "CFBundleExecutable"
};

// Reads "<bundlePath>/Contents/Info.plist" (XML or binary). A missing or
// unreadable file gives an empty record; nothing is thrown.
BundleInfo readBundleInfo(const std::string& bundlePath);

// The same for the text of a property list (encoded as UTF-8 to parse).
BundleInfo parseBundleInfo(const std::wstring& text);

}  // namespace corvalynth
