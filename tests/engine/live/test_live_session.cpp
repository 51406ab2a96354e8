// The live session engine: configuration checks, the in-progress WAV file, the raw ring's drop
// count and the events of the hop-by-hop analysis, driven through the session's test feed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "../corpus_support.hpp"
#include "audio/audio.hpp"
#include "error/error.hpp"
#include "live/ring.hpp"
#include "live/session.hpp"
#include "live_support.hpp"

namespace fs = std::filesystem;
namespace live = vonel::live;
using corpus_test::TempDir;
using live_test::record;
using live_test::sine;
using vonel::ErrorKind;

namespace {

// Drives recordings from start through pushed samples to stop, then compares the returned counts,
// the WAV file and the meter, intensity, pitch and formant events with values worked out from
// sample positions. Samples enter a bounded ring; a consumer drains it in chunks, writes them to
// audio.wav and analyses the mono mix window by window. The final counts come from stop(), which
// finishes that drain first. Two tests record in a forked child, because the kill signal or the
// file-size limit must not hit the test process. Configuration limits and the ring are also
// checked alone.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string hex(const std::string& bytes) {
  std::string out;
  // Iterating as unsigned char matters: with a signed char, bytes from 0x80 up would give a
  // negative index into the digits.
  for (unsigned char c : bytes) {
    static const char* digits = "0123456789abcdef";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<float> file_samples(const fs::path& wav) {
  const vonel::audio::Audio a = vonel::audio::Audio::from_wav_path(wav);
  return {a.samples.begin(), a.samples.end()};
}

// One row is one fault: change is applied to a default configuration, and message is the complete
// error text expected for it.
struct BadConfig {
  const char* what;
  std::function<void(live::LiveConfig&)> change;
  const char* message;
};

const char* const kWindowHop = "corpus error: live: analysis_window_ms and analysis_hop_ms must be > 0";
const char* const kSpan =
    "corpus error: live: analysis_window_ms and analysis_hop_ms must be finite and span at most "
    "96000 samples";
const char* const kWavLimits =
    "corpus error: live: sample_rate and channels make frames or seconds longer than a WAV header "
    "can describe";
const char* const kPitch = "corpus error: live: min_pitch_hz and max_pitch_hz must be finite and > 0";

// Rows also fix the order of the checks: with rate and channels both 0, the rate is reported. At 4
// bytes a sample, 16384 channels make a 65536-byte frame, one more than 16 bits hold, and
// 400000000 * 3 * 4 = 4.8e9 bytes a second exceed 32 bits. NaN falls under the "> 0" message,
// while infinity passes that check and fails the span check. The huge hop is 192000 * 0.501 =
// 96192 samples, above 96000. For the last row 44100 / 88300 = 0.499 rounds to lag 0.
const BadConfig kBadConfigs[] = {
    {"rate before channels", [](auto& c) { c.sample_rate = 0, c.channels = 0; },
     "corpus error: live: sample_rate must be > 0"},
    {"no channels", [](auto& c) { c.channels = 0; }, "corpus error: live: channels must be > 0"},
    {"frame too wide for a WAV header", [](auto& c) { c.channels = 16384; }, kWavLimits},
    {"second too long for a WAV header", [](auto& c) { c.sample_rate = 400000000, c.channels = 3; },
     kWavLimits},
    {"zero window", [](auto& c) { c.analysis_window_ms = 0; }, kWindowHop},
    {"negative hop", [](auto& c) { c.analysis_hop_ms = -10; }, kWindowHop},
    {"NaN window", [](auto& c) { c.analysis_window_ms = kNaN; }, kWindowHop},
    {"NaN hop", [](auto& c) { c.analysis_hop_ms = kNaN; }, kWindowHop},
    {"infinite window", [](auto& c) { c.analysis_window_ms = kInf; }, kSpan},
    {"huge window", [](auto& c) { c.analysis_window_ms = 1e9f; }, kSpan},
    {"huge hop", [](auto& c) { c.sample_rate = 192000, c.analysis_hop_ms = 501; }, kSpan},
    {"no formants", [](auto& c) { c.num_formants = 0; }, "corpus error: live: num_formants must be > 0"},
    {"zero min pitch", [](auto& c) { c.min_pitch_hz = 0; }, kPitch},
    {"negative max pitch", [](auto& c) { c.max_pitch_hz = -500; }, kPitch},
    {"NaN max pitch", [](auto& c) { c.max_pitch_hz = kNaN; }, kPitch},
    {"infinite max pitch", [](auto& c) { c.max_pitch_hz = kInf; }, kPitch},
    {"shortest lag 0", [](auto& c) { c.max_pitch_hz = 88300; },
     "corpus error: live: max_pitch_hz must be at most twice the sample_rate (the shortest pitch "
     "period rounds to 0 samples)"},
};

}  // namespace

TEST(LiveConfig, RefusesWhatTheConsumerCouldNotAnalyseBeforeCreatingAnything) {
  for (const BadConfig& bad : kBadConfigs) {
    SCOPED_TRACE(bad.what);
    // A fresh root for each row, so that a "signals" directory found below can only come from this
    // row's refused start.
    TempDir root;
    live::LiveConfig config;
    bad.change(config);
    const vonel::EngineError e = corpus_test::error_of([&] { live::LiveSession::start(root.path(), config); });
    EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    EXPECT_EQ(std::string(e.what()), bad.message);
    EXPECT_FALSE(fs::exists(root / "signals"));
  }
  // The limits themselves are accepted: a 96000-sample window, a pitch ceiling of twice the rate.
  live::LiveConfig edge;
  // 96000 Hz * 1000 ms is exactly 96000 samples, and 96000 / 192000 = 0.5 still rounds up to a lag
  // of 1.
  edge.sample_rate = 96000;
  edge.analysis_window_ms = 1000;
  edge.max_pitch_hz = 192000;
  EXPECT_NO_THROW(edge.validate());
}

TEST(LiveConfig, AnalysisPlanRoundsWindowsHopsAndLags) {
  struct Case {
    uint32_t rate;
    float window_ms, hop_ms, min_hz, max_hz;
    size_t window, hop, lag_min, lag_max;
  };
  // Windows and hops are rate * ms / 1000; lags are rate / Hz, with the highest pitch giving the
  // shortest lag. In the first row 44100 / 500 = 88.2 becomes 88 and 44100 / 75 = 588; in the
  // last, 8000 / 75 = 106.67 becomes 107.
  const Case cases[] = {
      {44100, 30, 10, 75, 500, 1323, 441, 88, 588},
      {44100, 25, 10, 75, 500, 1103, 441, 88, 588},  // 1102.5 rounds away from zero
      {8000, 0.01f, 0.01f, 75, 500, 1, 1, 16, 107},  // 0.08 samples is raised to 1
  };
  for (const Case& c : cases) {
    live::LiveConfig config;
    config.sample_rate = c.rate;
    config.analysis_window_ms = c.window_ms;
    config.analysis_hop_ms = c.hop_ms;
    config.min_pitch_hz = c.min_hz;
    config.max_pitch_hz = c.max_hz;
    const live::AnalysisPlan plan = live::analysis_plan(config);
    EXPECT_EQ(plan.window, c.window);
    EXPECT_EQ(plan.hop, c.hop);
    EXPECT_EQ(plan.lag_min, c.lag_min);
    EXPECT_EQ(plan.lag_max, c.lag_max);
  }
}

TEST(LiveRing, FullRingRefusesTheRestAndWrapsAround) {
  auto [writer, reader] = live::make_ring<float>(5);
  const float in[] = {1, 2, 3, 4, 5, 6, 7};
  // push returns how many samples it refused, not how many it took: 7 offered to 5 free places
  // leave 2.
  EXPECT_EQ(writer.push(std::span<const float>(in, 7)), 2u);
  float out[3];
  EXPECT_EQ(reader.pop(std::span<float>(out, 3)), 3u);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(writer.push(std::span<const float>(in + 5, 2)), 0u);  // wraps around the end
  float rest[10];
  // Two samples were left after the first pop and two more came in, so a request for 10 yields 4,
  // in the order they were pushed.
  ASSERT_EQ(reader.pop(std::span<float>(rest, 10)), 4u);
  EXPECT_EQ(std::vector<float>(rest, rest + 4), (std::vector<float>{4, 5, 6, 7}));
  EXPECT_EQ(reader.pop(std::span<float>(rest, 10)), 0u);
}

TEST(LiveSession, WavHeaderIsTheExtensibleFloatHeaderByteForByte) {
  TempDir root;
  live::LiveConfig config;
  config.sample_rate = 16000;
  config.channels = 2;
  live::LiveSession session = live::LiveSession::start(root.path(), config);
  const fs::path wav = session.dir() / "audio.wav";
  EXPECT_EQ(session.dir().parent_path(), root.path() / "signals" / ".in_progress");
  // The directory name is a UUID in text form: 32 hex digits and 4 hyphens. The version digit
  // comes after 8 + 1 + 4 + 1 = 14 characters.
  EXPECT_EQ(session.dir().filename().string().size(), 36u);
  EXPECT_EQ(session.dir().filename().string()[14], '4');  // version 4
  const std::string fmt_chunk =
      "666d7420" "28000000" "feff" "0200" "803e0000" "00f40100" "0800" "2000" "1600" "2000"
      "00000000" "0300" "000000001000800000aa00389b71";
  // Read before any sample is pushed: the header must be complete from the start and describe an
  // empty recording.
  EXPECT_EQ(hex(corpus_test::read_all(wav)), "52494646" "3c000000" "57415645" + fmt_chunk + "64617461" "00000000");

  const std::vector<float> samples = sine(440, 16000, 2000);
  session.push_samples(samples);
  EXPECT_EQ(session.stop().frames_written(), 1000u);
  const std::string bytes = corpus_test::read_all(wav);
  // The header takes 68 bytes and the 2000 floats 4 bytes each. Compared with the empty file only
  // the two size fields may differ; the format part is the same string in both checks.
  ASSERT_EQ(bytes.size(), 68u + 8000u);
  EXPECT_EQ(hex(bytes.substr(0, 68)), "52494646" "7c1f0000" "57415645" + fmt_chunk + "64617461" "401f0000");
  EXPECT_EQ(file_samples(wav), samples);
}

TEST(LiveSession, EveryQueuedSampleReachesTheFileAndStopsOnlyOnce) {
  TempDir root;
  live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
  const std::vector<float> samples = sine(300, 44100, 10000);
  // A return of 0 means that the ring took all 10000 samples, which the exact file comparison
  // below relies on.
  EXPECT_EQ(session.push_samples(samples), 0u);
  live::StoppedSession stopped = session.stop();  // the flag is set with the samples still queued
  EXPECT_EQ(stopped.frames_written(), 10000u);
  EXPECT_EQ(stopped.dropped_samples(), 0u);
  EXPECT_EQ(file_samples(stopped.dir() / "audio.wav"), samples);
  // A second stop throws instead of returning a second handle to the same recording.
  const vonel::EngineError again = corpus_test::error_of([&] { session.stop(); });
  EXPECT_EQ(std::string(again.what()), "corpus error: live: session already stopped");
  EXPECT_EQ(session.push_samples(samples), samples.size());  // no producer after stop
}

TEST(LiveSession, DestroyingAnUnstoppedSessionLeavesAFinishedFile) {
  TempDir root;
  fs::path dir;
  const std::vector<float> samples = sine(300, 44100, 3000);
  {
    // The inner scope ends the session without stop(), so its destructor has to drain the ring and
    // complete the file before the file is read below.
    live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
    dir = session.dir();
    session.push_samples(samples);
  }
  EXPECT_EQ(file_samples(dir / "audio.wav"), samples);
}

TEST(LiveSession, SamplesThatDoNotFitAreCountedOnEveryPath) {
  const std::vector<float> many(200000, 0.25f);
  {
    SCOPED_TRACE("test feed");
    TempDir root;
    live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
    const size_t lost = session.push_samples(many);
    // Only a lower bound: a single push can place at most the ring's capacity, but how much room
    // it finds depends on how far the consumer has got.
    EXPECT_GE(lost, many.size() - live::kRawRingCapacity);
    live::StoppedSession stopped = session.stop();
    EXPECT_EQ(stopped.dropped_samples(), lost);
    // Holds exactly whatever the timing was, because every sample is either written or counted as
    // lost. The default is mono, so frames and samples are the same number.
    EXPECT_EQ(stopped.frames_written() + lost, many.size());
  }
  {
    SCOPED_TRACE("taken producer");
    TempDir root;
    live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
    live::SampleProducer producer = *session.take_producer();
    // The producer can be taken once; a second request comes back empty, so the ring keeps a
    // single writer.
    EXPECT_FALSE(session.take_producer());
    const size_t lost = producer.push(many);
    EXPECT_GE(lost, many.size() - live::kRawRingCapacity);
    // With the producer taken the test feed queues nothing and counts nothing.
    EXPECT_EQ(session.push_samples(many), many.size());
    live::StoppedSession stopped = session.stop();
    EXPECT_EQ(stopped.dropped_samples(), lost);
    EXPECT_EQ(stopped.frames_written() + lost, many.size());
  }
}

TEST(LiveAnalysis, ToneGivesOneEventPerHopAndItsPitch) {
  // The period of 300 Hz is exactly 147 samples, while that of 220 Hz is 200.45 and falls between
  // two lags.
  for (double tone : {220.0, 300.0}) {
    SCOPED_TRACE(tone);
    TempDir root;
    live::LiveConfig config;  // 44100 Hz, 30 ms window (1323), 10 ms hop (441), 75 to 500 Hz
    const live_test::Run run = record(root.path(), config, sine(tone, 44100, 44100));
    EXPECT_EQ(run.stopped.frames_written(), 44100u);
    const live_test::Events& e = run.events;
    // The tone has an amplitude of 0.5, so its RMS is 0.5 / sqrt(2) = 0.354, about -9.03 dB.
    const double level_db = 20 * std::log10(0.5 / std::sqrt(2.0));
    // One meter event per drained chunk of at most 4096 samples: ten full chunks and 3140 samples.
    ASSERT_EQ(e.meter.size(), 11u);
    EXPECT_EQ(e.meter[0].time_seconds, 4096.0 / 44100.0);
    EXPECT_EQ(e.meter[10].time_seconds, 1.0);
    EXPECT_NEAR(e.meter[10].peak, 0.5f, 1e-3);
    EXPECT_NEAR(e.meter[10].rms_db, level_db, 0.05);
    // One analysis per hop whose window lies inside the recording: the windows end at 1323,
    // 1764, ..., 44100, each event stamped with its window's centre, in time order although each
    // 4096-sample chunk makes nine or ten hops due at once.
    ASSERT_EQ(e.intensity.size(), 98u);
    ASSERT_EQ(e.pitch.size(), 98u);
    ASSERT_EQ(e.formants.size(), 98u);
    for (size_t k = 0; k < e.intensity.size(); ++k) {
      // Half a window is 661.5 samples, so the first centre is 661.5 / 44100 = 0.015 s. The sum
      // stays in double, as the times are compared exactly.
      const double centre = (double(1323 + 441 * k) - 661.5) / 44100.0;
      EXPECT_EQ(e.intensity[k].time_seconds, centre) << k;
      EXPECT_EQ(e.pitch[k].time_seconds, centre) << k;
      EXPECT_EQ(e.formants[k].time_seconds, centre) << k;
    }
    for (const auto& p : e.pitch) {
      // One percent leaves room for a lag rounded to whole samples: 44100 / 200 = 220.5 Hz is
      // within 2.2 Hz of 220.
      EXPECT_NEAR(p.frequency_hz, tone, tone * 0.01);
      EXPECT_GT(p.voicing, 0.45f);
    }
    for (const auto& i : e.intensity) EXPECT_NEAR(i.db, level_db, 0.1);
    for (const auto& f : e.formants) EXPECT_EQ(f.frequencies.size(), f.bandwidths.size());
  }
}

TEST(LiveAnalysis, EachDueHopAnalysesTheWindowEndingAtItsPlace) {
  // A tone whose level changes every sample: each window has a level of its own. Chunks of
  // 4096 samples (the drain's most) make 25 hops of 160 due at once, and each must read the
  // window that ends at its hop, oldest first; a 25 ms window (400) starts at hop 3.
  const uint32_t rate = 16000;
  std::vector<float> x = sine(300, rate, 20000);
  // The gain rises in a line from 0.01 to about 1.01, so a window read at the wrong place or in
  // the wrong order gives a different level.
  for (size_t n = 0; n < x.size(); ++n) x[n] *= float(0.01 + double(n) / 20000.0);
  live::LiveConfig config;
  config.sample_rate = rate;
  config.analysis_window_ms = 25;
  TempDir root;
  const live_test::Run run = record(root.path(), config, x);
  const live_test::Events& e = run.events;
  ASSERT_EQ(e.intensity.size(), 123u);  // hops 3 .. 125
  for (size_t k = 0; k < e.intensity.size(); ++k) {
    // k counts events and starts at hop 3, the first whose end has 400 samples before it: k = 0
    // covers samples 80 to 479 and is stamped (480 - 200) / 16000 = 0.0175 s.
    const size_t end = 160 * (k + 3);
    EXPECT_EQ(e.intensity[k].time_seconds, (double(end) - 200.0) / rate) << k;
    // Summed in float, oldest sample first. EXPECT_FLOAT_EQ allows only 4 units in the last place,
    // so a sum in double or in another order could miss the expected value.
    float s = 0.0f;
    for (size_t i = end - 400; i < end; ++i) s += x[i] * x[i];
    EXPECT_FLOAT_EQ(e.intensity[k].db, 20.0f * std::log10(std::sqrt(s / 400.0f))) << k;
  }
  // The sizes are asserted first because the loop indexes all three lists with the same k.
  ASSERT_EQ(e.pitch.size(), e.intensity.size());
  ASSERT_EQ(e.formants.size(), e.intensity.size());
  for (size_t k = 0; k < e.intensity.size(); ++k) {
    EXPECT_EQ(e.pitch[k].time_seconds, e.intensity[k].time_seconds) << k;
    EXPECT_EQ(e.formants[k].time_seconds, e.intensity[k].time_seconds) << k;
  }
}

TEST(LiveAnalysis, PitchEdgeCases) {
  struct Case {
    const char* what;
    float min_hz;
    std::vector<float> signal;
    size_t pitch_events;
    float frequency;  // of every pitch event
    // A negative value means that the voicing is not checked.
    float voicing;
  };
  // With 75 to 500 Hz the lags run from 88 to 588, so a period of 100 has its multiples 200 to 500
  // in range as rivals. A floor of 20 Hz asks for a lag of 44100 / 20 = 2205, more than the 1323
  // samples of a window, and that must suppress pitch alone while intensity and formants continue.
  const Case cases[] = {
      // Silence: no lag beats the first, so the shortest lag is reported, unvoiced.
      {"silence", 75, std::vector<float>(2205, 0.0f), 3, 44100.0f / 88.0f, 0.0f},
      // A period of exactly 100 samples is found as itself, not as a multiple.
      {"integer period", 75, sine(441, 44100, 2205), 3, 441.0f, -1},
      // The longest lag does not fit the window: no pitch at all.
      {"lag beyond window", 20, sine(441, 44100, 2205), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    live::LiveConfig config;
    config.min_pitch_hz = c.min_hz;
    const live_test::Run run = record(root.path(), config, c.signal);
    // 2205 samples: windows of 1323 end at 1323, 1764 and 2205
    EXPECT_EQ(run.events.intensity.size(), 3u);
    EXPECT_EQ(run.events.formants.size(), 3u);
    ASSERT_EQ(run.events.pitch.size(), c.pitch_events);
    for (const auto& p : run.events.pitch) {
      // Compared exactly: the expected values are the rate divided by a whole lag, 44100 / 88 for
      // silence and 44100 / 100 for the tone.
      EXPECT_EQ(p.frequency_hz, c.frequency);
      if (c.voicing >= 0) {
        EXPECT_EQ(p.voicing, c.voicing);
      }
    }
  }
}

TEST(LiveAnalysis, SilenceReadsMinus200AndShortInputMakesNoAnalysis) {
  TempDir root;
  const live_test::Run silent = record(root.path(), live::LiveConfig{}, std::vector<float>(2205, 0.0f));
  ASSERT_EQ(silent.events.meter.size(), 1u);
  // The logarithm of zero would be minus infinity; silence has to read as the finite floor
  // instead.
  EXPECT_EQ(silent.events.meter[0].rms_db, -200.0f);
  EXPECT_EQ(silent.events.meter[0].peak, 0.0f);
  for (const auto& i : silent.events.intensity) EXPECT_EQ(i.db, -200.0f);

  // 1000 stereo samples are 500 frames: one meter event at their end, too few for a window.
  live::LiveConfig stereo;
  stereo.channels = 2;
  const live_test::Run run = record(root.path(), stereo, sine(300, 44100, 1000));
  EXPECT_EQ(run.stopped.frames_written(), 500u);
  ASSERT_EQ(run.events.meter.size(), 1u);
  // The time counts frames, not samples: 500 / 44100, although 1000 values were pushed.
  EXPECT_EQ(run.events.meter[0].time_seconds, 500.0 / 44100.0);
  EXPECT_TRUE(run.events.intensity.empty());
  EXPECT_TRUE(run.events.pitch.empty());
}

TEST(LiveAnalysis, ChunksEndingInsideAFrameKeepTheChannelsAligned) {
  // Three channels s, -s, 0 mix down to exact silence only while every frame is read whole;
  // 4096-sample chunks end inside a frame.
  TempDir root;
  live::LiveConfig config;
  config.channels = 3;
  const std::vector<float> s = sine(220, 44100, 5000);
  std::vector<float> interleaved;
  // 4096 is 3 * 1365 + 1, so the first chunk ends after one channel of a frame. If the leftover
  // value were dropped or taken for a new frame, s and -s of different frames would be mixed and
  // the sum would not be zero.
  for (float v : s) interleaved.insert(interleaved.end(), {v, -v, 0.0f});
  const live_test::Run run = record(root.path(), config, interleaved);
  EXPECT_EQ(run.stopped.frames_written(), 5000u);
  EXPECT_EQ(file_samples(run.stopped.dir() / "audio.wav"), interleaved);
  // 15000 interleaved samples make three full chunks and one of 2712.
  ASSERT_EQ(run.events.meter.size(), 4u);
  for (const auto& m : run.events.meter) EXPECT_EQ(m.rms_db, -200.0f);
  ASSERT_EQ(run.events.intensity.size(), 9u);  // windows ending at 1323, 1764, ..., 4851
  for (const auto& i : run.events.intensity) EXPECT_EQ(i.db, -200.0f);
}

namespace {

// Runs `child` in a forked process; returns its pid. The child never returns into the test.
pid_t fork_child(const std::function<void()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  return pid;
}

// Reads until end of file, which comes only when every write end is closed. The caller therefore
// has to close its own copy first, or this blocks forever. It also takes over fd and closes it.
std::string read_pipe(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

}  // namespace

TEST(LiveSession, FileOfAKilledRecordingOpensWithWhatWasWritten) {
  TempDir root;
  const std::vector<float> samples = sine(300, 44100, 5000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The session starts inside the child, because fork copies only the calling thread and a
  // consumer started earlier would not run there.
  const pid_t pid = fork_child([&] {
    close(fds[0]);
    live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
    const std::string dir = session.dir().string();
    session.push_samples(samples);
    (void)!write(fds[1], dir.data(), dir.size());
    close(fds[1]);
    for (;;) pause();  // recording until killed
  });
  ASSERT_GT(pid, 0);
  // Whatever the test finds, the child does not outlive it.
  struct Reaper {
    pid_t pid;
    int status = 0;
    // Runs at most once: pid is cleared after the wait, so the destructor does nothing after an
    // explicit call. The guard also keeps kill from getting 0 or -1, which address whole groups of
    // processes.
    void reap() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = 0;
    }
    // Covers the early returns of the ASSERT macros, which leave the test without reaching the
    // explicit reap.
    ~Reaper() { reap(); }
  } child{pid};
  close(fds[1]);
  const fs::path wav = fs::path(read_pipe(fds[0])) / "audio.wav";
  // Wait until the header declares the samples (the consumer writes them soon), then kill.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The size test comes first because substr(64, 4) throws on a shorter string. Size alone is not
  // enough: the samples may be on disk before the last header field, at offset 64, declares them.
  while (corpus_test::read_all(wav).size() < 68 + 4 * samples.size() ||
         corpus_test::read_all(wav).substr(64, 4) != std::string("\x20\x4e\x00\x00", 4)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.reap();
  // Confirms that the child died from the signal, so neither stop() nor a destructor had a chance
  // to finish the file.
  EXPECT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(file_samples(wav), samples);
}

TEST(LiveSession, FailedWriteIsReportedAndTheFileKeepsWhatWasWritten) {
  TempDir root;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork_child([&] {
    close(fds[0]);
    // The file may grow to the header, 1000 samples and half of the next one.
    signal(SIGXFSZ, SIG_IGN);
    // That is 4070 bytes: after the header 4002 remain, enough for 1000 whole floats and 2 bytes
    // of another.
    const rlim_t limit = 68 + 4 * 1000 + 2;
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    std::string report;
    try {
      live::LiveSession session = live::LiveSession::start(root.path(), live::LiveConfig{});
      // Stored before any sample is pushed, so the parent learns the path even when a later call
      // throws.
      report = session.dir().string() + "\n";
      session.push_samples(sine(300, 44100, 3000));
      session.stop();
      report += "stopped without an error";
    } catch (const vonel::EngineError& e) {
      report += e.what();
    }
    (void)!write(fds[1], report.data(), report.size());
    close(fds[1]);
  });
  ASSERT_GT(pid, 0);
  close(fds[1]);
  // The pipe is read to its end before waiting, so the child can never be stuck writing while the
  // parent waits for it to exit.
  const std::string report = read_pipe(fds[0]);
  waitpid(pid, nullptr, 0);
  // The first newline separates the path from the outcome. If start itself failed there is none,
  // and the assertion prints the report instead.
  const size_t newline = report.find('\n');
  ASSERT_NE(newline, std::string::npos) << report;
  const fs::path wav = fs::path(report.substr(0, newline)) / "audio.wav";
  EXPECT_EQ(report.substr(newline + 1),
            "corpus error: live: writing " + wav.string() + " failed: File too large (os error " +
                std::to_string(EFBIG) + "); it holds the first 1000 frames of the recording");
  // The first 1000 values of the same tone: the 2 bytes of the cut sample must not turn up as a
  // sample.
  const std::vector<float> expected = sine(300, 44100, 1000);
  EXPECT_EQ(file_samples(wav), expected);
}
