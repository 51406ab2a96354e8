// The audio-device layer on a real ALSA capture device: ALSA's file plugin plays a raw float file
// as the capture side of a PCM named "vonel_test_in", declared in the .asoundrc of a temporary
// HOME (set before PortAudio reads its configuration, which it does once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "error/error.hpp"
#include "live/audio_device.hpp"

namespace fs = std::filesystem;
namespace live = vonel::live;

namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kToneSamples = 2 * kRate;

// 0.7 sin(2 pi 220 t) at 16 kHz, as written to the device's raw file.
std::vector<float> tone() {
  std::vector<float> x(kToneSamples);
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<float>(0.7 * std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(n) / kRate));
  return x;
}

class AudioDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("vonel_audio_device_" + std::to_string(::getpid()));
    fs::create_directories(home_);
    const std::vector<float> x = tone();
    std::ofstream(home_ / "tone.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    std::ofstream(home_ / ".asoundrc")
        << "pcm.vonel_test_in {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
        << "  infile \"" << (home_ / "tone.f32").string() << "\"\n  format \"raw\"\n"
        << "  hint { show on description \"vonel test input\" }\n}\n";
    const char* home = std::getenv("HOME");
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(home_);
  }
  static inline fs::path home_;
  static inline std::optional<std::string> saved_home_;
};

// The threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST_F(AudioDevice, ListsTheInputDevicesAndNamesTheDefault) {
  const std::vector<std::string> names = live::list_input_devices();
  EXPECT_NE(std::find(names.begin(), names.end(), "vonel_test_in"), names.end());
  // The only device declared is the host's default input.
  EXPECT_EQ(live::default_input_device(), std::optional<std::string>("vonel_test_in"));
  EXPECT_EQ(live::find_input_device("default").name, "vonel_test_in");
}

TEST_F(AudioDevice, FindsDevicesByTheirExactName) {
  const live::InputDevice device = live::find_input_device("vonel_test_in");
  EXPECT_EQ(device.name, "vonel_test_in");
  EXPECT_NO_THROW(live::check_default_input_config(device));
  const std::pair<const char*, const char*> unknown[] = {
      {"VONEL_TEST_IN", "no input device named \"VONEL_TEST_IN\""},
      {"vonel_test", "no input device named \"vonel_test\""},
      {"no \"such\" mic", "no input device named \"no \\\"such\\\" mic\""},
  };
  for (const auto& [name, message] : unknown) {
    try {
      live::find_input_device(name);
      ADD_FAILURE() << name;
    } catch (const vonel::EngineError& e) {
      EXPECT_EQ(e.kind(), vonel::ErrorKind::Refused);
      EXPECT_EQ(e.text(), message);
    }
  }
}

TEST_F(AudioDevice, CaptureDeliversTheDeviceSamplesUntilStopped) {
  const std::vector<float> expected = tone();
  std::vector<float> got(4 * kToneSamples);
  std::atomic<size_t> count{0};
  auto sink = [&](std::span<const float> samples) {
    size_t at = count.load(std::memory_order_relaxed);
    for (float s : samples)
      if (at < got.size()) got[at++] = s;
    count.store(at, std::memory_order_release);
  };
  auto stream = live::CaptureStream::start(live::find_input_device("vonel_test_in"), 1, kRate, sink);
  // The capture thread, and the audio system's callback thread started from it.
  EXPECT_GE(threads_named("vonel-live-capt"), 1);
  while (count.load(std::memory_order_acquire) < got.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stream.reset();
  EXPECT_EQ(threads_named("vonel-live-capt"), 0);
  const size_t after_stop = count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count.load(), after_stop);
  // The device plays the file from its start; what follows its end is the host's concern.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
}

TEST_F(AudioDevice, AStreamThatCannotBeBuiltFailsTheStartAndLeavesNoThread) {
  const live::InputDevice device = live::find_input_device("vonel_test_in");
  struct Case {
    uint16_t channels;
    uint32_t rate;
    const char* message;
  };
  for (const Case& c : {Case{256, kRate, "build_input_stream failed: Invalid number of channels"},
                        Case{1, 100, "build_input_stream failed: Invalid sample rate"}}) {
    try {
      live::CaptureStream::start(device, c.channels, c.rate, [](std::span<const float>) {});
      ADD_FAILURE() << c.message;
    } catch (const live::LiveError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(threads_named("vonel-live-capt"), 0);
  }
}

}  // namespace
