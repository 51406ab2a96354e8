// Pitch methods by name: every name parses to its method, any other text to the refusal that
// lists the choices.
#include <gtest/gtest.h>

#include <string>

#include "pitch/pitch_method.hpp"

namespace pitch = vonel::pitch;

TEST(PitchMethodNames, EveryNameParsesAndOthersListTheChoices) {
  for (const pitch::PitchMethodName& m : pitch::kPitchMethodNames) {
    std::string refusal;
    const auto parsed = pitch::parse_pitch_method(m.name, refusal);
    ASSERT_TRUE(parsed.has_value()) << m.name;
    EXPECT_EQ(*parsed, m.method);
  }
  for (const char* text : {"Boersma", "", "yin "}) {
    std::string refusal;
    EXPECT_FALSE(pitch::parse_pitch_method(text, refusal)) << text;
    EXPECT_EQ(refusal, "unknown pitch method \"" + std::string(text) +
                           "\"; expected 'autocorrelation', 'windowed_autocorrelation', "
                           "'boersma', 'yin', 'pyin', or 'swipe'");
  }
}
