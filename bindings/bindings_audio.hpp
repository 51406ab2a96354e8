// The Audio class, for bindings that take or return audio (kind: bindings::AudioArg).
#pragma once

#include "audio/audio.hpp"
#include "kit/forward.hpp"

namespace bindings {
extern kit::Class<vonel::audio::Audio> audio_class;
// Argument kind: an Audio instance, read in place.
using AudioArg = kit::Class<vonel::audio::Audio>::Kind;
}  // namespace bindings

namespace kit {
// A forwarded engine function's Audio parameter takes an Audio instance.
bindings::AudioArg kind_for(KindTag, vonel::audio::Audio*);
}  // namespace kit
