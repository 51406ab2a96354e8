// Audio input devices, over PortAudio (ALSA on Linux, CoreAudio on macOS): the input devices of
// the default host, its default input device, and a capture stream that hands 32-bit float
// interleaved samples to a sink on the audio system's own callback thread.
//
// PortAudio is initialised once per process, on first use, and never terminated: it reads the
// host's device list at that moment, so devices plugged in later are not seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::live {

// A failure of live capture's device layer (the audio system failed, no default device) or of a
// recorder used out of turn. The message is the whole user-facing text. (A device name that names
// no device is the caller's argument: EngineError::refused.)
class LiveError : public std::runtime_error {
 public:
  explicit LiveError(const std::string& message) : std::runtime_error(message) {}
};

// The names of the default host's devices that have inputs, in the host's order; devices whose
// name cannot be read are left out. Fails with "input_devices: {}" when the audio system cannot
// enumerate.
std::vector<std::string> list_input_devices();

// The name of the default host's default input device; none when there is none, its name cannot
// be read, or the audio system is unavailable.
std::optional<std::string> default_input_device();

// One input device of the default host.
struct InputDevice {
  int index = -1;  // PortAudio's device index
  std::string name;
};

// The device named `name` exactly (case-sensitive) among the input devices, or for "default" the
// host's default input device. Fails with "no default input device available" and a failed
// enumeration as list_input_devices does; a name that no device has is refused
// (EngineError::refused "no input device named {:?}", the name cut to 200 bytes).
InputDevice find_input_device(std::string_view name);

// Checks that the device still answers for its default input configuration; refuses
// "default_input_config: {}".
void check_default_input_config(const InputDevice& device);

// Called on the audio system's callback thread with each delivered buffer of interleaved
// samples; it must neither block nor allocate.
using SampleSink = std::function<void(std::span<const float>)>;

// A running input stream, owned by its own capture thread ("vonel-live-capture"), which builds
// and starts the stream, then waits until it is told to stop and destroys it.
class CaptureStream {
 public:
  // Returns once the stream runs. Refuses, with the audio system's text,
  // "build_input_stream failed: {}", "stream.play() failed: {}" or "spawn capture thread: {}";
  // no thread is left behind then.
  static std::unique_ptr<CaptureStream> start(const InputDevice& device, uint16_t channels,
                                               uint32_t sample_rate, SampleSink sink);
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  // Stops: no sample reaches the sink once this returns.
  ~CaptureStream();

  struct Shared;

 private:
  explicit CaptureStream(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace vonel::live
