// Helpers of the live-session tests: test signals, and a session run from pushed samples to its
// stopped recording and the events it published.
#pragma once

#include <cmath>
#include <numbers>
#include <filesystem>
#include <span>
#include <vector>

#include "live/session.hpp"

namespace live_test {

namespace live = vonel::live;

// amplitude * sin(2 pi f n / rate), n = 0 .. count - 1.
inline std::vector<float> sine(double frequency, uint32_t rate, size_t count, double amplitude = 0.5) {
  std::vector<float> out(count);
  for (size_t n = 0; n < count; ++n)
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
  return out;
}

struct Events {
  std::vector<live::MeterFrame> meter;
  std::vector<live::LivePitchFrame> pitch;
  std::vector<live::LiveIntensityFrame> intensity;
  std::vector<live::LiveFormantsFrame> formants;
};

inline Events drain(live::LiveResults& results) {
  Events e;
  results.drain({[&](const live::MeterFrame& m) { e.meter.push_back(m); },
                 [&](const live::LivePitchFrame& p) { e.pitch.push_back(p); },
                 [&](const live::LiveIntensityFrame& i) { e.intensity.push_back(i); },
                 [&](const live::LiveFormantsFrame& f) { e.formants.push_back(f); }});
  return e;
}

struct Run {
  live::StoppedSession stopped;
  Events events;
};

// Starts a session under `root`, pushes `samples` in one call, stops it and collects its events.
inline Run record(const std::filesystem::path& root, const live::LiveConfig& config,
                  std::span<const float> samples) {
  live::LiveSession session = live::LiveSession::start(root, config);
  live::LiveResults results = *session.take_results();
  session.push_samples(samples);
  live::StoppedSession stopped = session.stop();
  return Run{std::move(stopped), drain(results)};
}

}  // namespace live_test
