#pragma once

namespace corvalynth::test {

// Releases that differ in what they offer: Glass Pad leaves with 2.0.0, Nova
// comes with it, Tide Bank is in all of them but the first, which has only
// the core; 2.1.0 is a preview.
inline constexpr const char* kReleaseCatalogue = R"({
  "plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell"},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["au", "vst3"]},
    {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "formats": ["au", "vst3"]},
    {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "formats": ["bank"]},
    {"id": "nova", "displayName": "Nova", "fileName": "Nova", "formats": ["au", "vst3"]}
  ],
  "releases": [
    {"version": "0.9.0", "plugins": ["core"]},
    {"version": "1.0.0", "plugins": ["core", "echolane", "glasspad", "tidebank"]},
    {"version": "1.1.0", "plugins": ["core", "echolane", "glasspad", "tidebank"]},
    {"version": "2.0.0", "notes": "Nova joins the family.\n* Echo Lane: a freeze switch\n* Glass Pad leaves the bundle",
     "plugins": ["core", "echolane", "tidebank", "nova"]},
    {"version": "2.1.0", "preview": true, "notes": "Nova gains a second oscillator.\n\n* Faster start\n",
     "plugins": ["core", "echolane", "tidebank", "nova"]}
  ]
})";

// Releases that are all previews.
inline constexpr const char* kPreviewsOnlyCatalogue = R"({
  "plugins": [{"id": "core", "displayName": "Driftcell", "fileName": "Driftcell"}],
  "releases": [{"version": "1.0.0", "preview": true}, {"version": "1.1.0", "preview": true}]
})";

// A release index without the core plug-in.
inline constexpr const char* kCatalogueWithoutCore = R"({
  "plugins": [{"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["au"]}],
  "releases": [{"version": "1.0.0"}]
})";

}  // namespace corvalynth::test
