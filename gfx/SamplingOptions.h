#pragma once

namespace corvalynth::gfx {

enum class FilterMode { kNearest, kLinear };
enum class MipmapMode { kNone, kNearest, kLinear };

// How an image is sampled when drawn scaled or at a fractional position.
// Mipmaps are accepted for compatibility; a minified image is filtered
// with the better filter of the back end instead.
struct SamplingOptions {
  FilterMode filter = FilterMode::kNearest;
  MipmapMode mipmap = MipmapMode::kNone;

  constexpr SamplingOptions() = default;
  constexpr explicit SamplingOptions(FilterMode f, MipmapMode m = MipmapMode::kNone) : filter(f), mipmap(m) {}
  constexpr bool operator==(const SamplingOptions&) const = default;
};

}  // namespace corvalynth::gfx
