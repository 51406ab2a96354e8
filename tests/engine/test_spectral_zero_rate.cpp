// A zero sample rate never comes out of the WAV reader, but the analyses take a rate from any
// caller: each stops on it, or yields nothing, before it divides by it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dsp/intensity.hpp"
#include "dsp/ltas.hpp"
#include "dsp/mfcc.hpp"
#include "error/error.hpp"

namespace dsp = vonel::dsp;

namespace {

template <class F>
std::string stop_message(F&& f) {
  try {
    f();
  } catch (const vonel::AssertionFailure& e) {
    return e.message();
  }
  return "(no stop)";
}

}  // namespace

TEST(ZeroSampleRate, StopsOrYieldsNothingInEveryFramedAnalysis) {
  const std::vector<float> x(4000, 0.003f);
  // The rate is tested before any other parameter.
  EXPECT_EQ(stop_message([&] { dsp::intensity::intensity(x, 0, 0.03f, 0.0f); }),
            "intensity: sample_rate must be > 0");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::mfcc(x, 0, 40, 0, 0.025f, 0.01f, 0, 0); }),
            "assertion failed: sample_rate > 0");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel_whisper(x, 0, 400, 160, 80, std::nullopt); }),
            "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0");
  EXPECT_TRUE(dsp::ltas::ltas(x, 0, 100.0f).levels_db.empty());
}
