// The pitch frame grid sizes every tracker's buffers: a frame that would be analysed must fit the
// frame length limit of the framed analyses, and one longer than the signal costs nothing.
#include <gtest/gtest.h>

#include <string>

#include "dsp/limits.hpp"
#include "error/error.hpp"
#include "pitch/internal.hpp"

namespace pitch = vonel::pitch;

TEST(PitchFrameGrid, AFrameBeyondTheLimitStopsOnlyWhenItWouldBeAnalysed) {
  const pitch::PitchParams params;
  const size_t too_long = vonel::dsp::kMaxFrameLength + 1;
  // Longer than the signal: no frame, no stop.
  EXPECT_EQ(pitch::detail::frame_grid(1000, 16000.0f, params, too_long).n_frames, 0u);
  // A signal that holds it: the grid stops before any buffer is sized from it.
  std::string message = "(no stop)";
  try {
    pitch::detail::frame_grid(too_long, 16000.0f, params, too_long);
  } catch (const vonel::EngineError& e) {
    message = e.text();
  }
  EXPECT_EQ(message, "pitch frame length: 67108865 samples exceed the frame length limit of 67108864");
  EXPECT_EQ(pitch::detail::frame_grid(too_long, 16000.0f, params, too_long - 1).n_frames, 1u);
}
