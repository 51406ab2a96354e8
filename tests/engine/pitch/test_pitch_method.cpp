// Pitch methods by name: every name parses to its method or to the refusal that lists the choices.
#include <gtest/gtest.h>

#include <string>

#include "pitch/pitch_method.hpp"

namespace pitch = vonel::pitch;

TEST(PitchMethodNames, BuiltMethodsParseAndOthersListTheChoices) {
  for (const pitch::PitchMethodName& m : pitch::kPitchMethodNames) {
    std::string refusal;
    const auto parsed = pitch::parse_pitch_method(m.name, refusal);
    EXPECT_EQ(parsed.has_value(), pitch::is_available(m.method)) << m.name;
    if (parsed) EXPECT_EQ(*parsed, m.method);
    else
      EXPECT_EQ(refusal, "pitch method \"" + std::string(m.name) +
                             "\" is not available yet; available: 'autocorrelation', "
                             "'windowed_autocorrelation', 'boersma'");
  }
  std::string refusal;
  EXPECT_FALSE(pitch::parse_pitch_method("Boersma", refusal));
  EXPECT_EQ(refusal,
            "unknown pitch method \"Boersma\"; expected 'autocorrelation', "
            "'windowed_autocorrelation', 'boersma', 'yin', 'pyin', or 'swipe'");
}
