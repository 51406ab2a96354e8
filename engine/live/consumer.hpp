// The consumer thread's work: drains the raw ring into the WAV file and the hop-by-hop analysis.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "live/recording_file.hpp"
#include "live/session.hpp"

namespace vonel::live {

// What the consumer owns for the length of its run.
struct ConsumerCtx {
  std::unique_ptr<RecordingFile> file;
  RingReader<float> raw;
  RingWriter<MeterFrame> meter;
  RingWriter<LivePitchFrame> pitch;
  RingWriter<LiveIntensityFrame> intensity;
  RingWriter<LiveFormantsFrame> formants;
  std::shared_ptr<std::atomic<bool>> stop;
  LiveConfig config;
};

// How a run ended, read by stop() after the join.
struct ConsumerOutcome {
  uint64_t frames = 0;                     // whole frames taken from the raw ring
  bool failed = false;                     // the run ended by an exception
  std::optional<std::string> write_error;  // the WAV file's first failure
  uint64_t frames_in_file = 0;
};

// Runs until the stop flag is set and the raw ring is empty, then closes the file.
void run_consumer(ConsumerCtx ctx, ConsumerOutcome& outcome);

}  // namespace vonel::live
