// Pitch methods by name: every name parses to its method, any other text is refused with the
// choices listed.
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "pitch/pitch_method.hpp"

namespace pitch = vonel::pitch;

TEST(PitchMethodNames, EveryNameParsesAndOthersListTheChoices) {
  for (const pitch::PitchMethodName& m : pitch::kPitchMethodNames)
    EXPECT_EQ(pitch::parse_pitch_method(m.name), m.method) << m.name;
  for (const char* text : {"Boersma", "", "yin "}) {
    try {
      pitch::parse_pitch_method(text);
      ADD_FAILURE() << text;
    } catch (const vonel::EngineError& e) {
      EXPECT_EQ(e.kind(), vonel::ErrorKind::Refused);
      EXPECT_EQ(e.text(), "unknown pitch method \"" + std::string(text) +
                              "\"; expected 'autocorrelation', 'windowed_autocorrelation', "
                              "'boersma', 'yin', 'pyin', or 'swipe'");
    }
  }
}
