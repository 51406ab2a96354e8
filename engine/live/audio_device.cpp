/*
 * Enumerates the input devices of PortAudio's default host and captures interleaved float samples
 * from one of them. Each capture has its own thread, which opens, starts, stops and closes the
 * stream, while PortAudio's callback passes samples straight to the sink. The starting call waits
 * for that thread to report one string, empty for success; the destructor sets a flag, wakes the
 * thread and joins it. PortAudio is initialised by whichever function needs it first.
 */
#include "live/audio_device.hpp"

#include <portaudio.h>

#include "error/error.hpp"
#include "error/refusal.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "live/thread_name.hpp"

namespace vonel::live {

namespace {

// PortAudio's calls are not thread-safe among themselves: every call that opens, starts, stops
// or enumerates runs under this lock (the stream callback does not take it).
std::mutex& pa_lock() {
  static std::mutex m;
  return m;
}

// Initialises PortAudio once; returns its error (paNoError when it is ready). A failed
// initialisation is not retried: the host's devices would not have changed.
PaError pa_ready() {
  static std::once_flag once;
  static PaError status = paNoError;
  std::call_once(once, [] { status = Pa_Initialize(); });
  return status;
}

// PortAudio's text for an error, with the host's own text when the host reported it.
std::string pa_text(PaError e) {
  // The host's error text describes the latest host error, so it has to be read before another
  // PortAudio call can replace it.
  if (e == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return info->errorText;
  }
  const char* text = Pa_GetErrorText(e);
  return text ? text : "unknown audio error";
}

[[noreturn]] void fail(const std::string& message) {
  throw LiveError(message);
}

// The default host, or its error; under pa_lock.
PaHostApiIndex default_host(PaError& error) {
  // Callers must look at error before using the result: on failure the returned index is negative
  // and no host can be looked up with it.
  error = pa_ready();
  if (error != paNoError) return -1;
  PaHostApiIndex host = Pa_GetDefaultHostApi();
  if (host < 0) error = host;
  return host;
}

// The default host's input devices, in its order; under pa_lock.
std::vector<InputDevice> input_devices_locked() {
  PaError error = paNoError;
  const PaHostApiIndex host = default_host(error);
  if (error != paNoError) fail("input_devices: " + pa_text(error));
  const PaHostApiInfo* info = Pa_GetHostApiInfo(host);
  if (!info) fail("input_devices: " + pa_text(paInvalidHostApi));
  std::vector<InputDevice> out;
  for (int i = 0; i < info->deviceCount; ++i) {
    // i counts within this host, while device lookups and stream parameters take PortAudio's
    // global index. If the host's devices are 4, 5 and 6 and 5 has no inputs, the result holds 4
    // and 6, so a position in the list is not an index.
    const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(host, i);
    if (index < 0) continue;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    if (!device || device->maxInputChannels <= 0 || !device->name) continue;
    out.push_back({index, device->name});
  }
  return out;
}

}  // namespace

std::vector<std::string> list_input_devices() {
  std::lock_guard lock(pa_lock());
  std::vector<std::string> names;
  for (InputDevice& d : input_devices_locked()) names.push_back(std::move(d.name));
  return names;
}

std::optional<std::string> default_input_device() {
  std::lock_guard lock(pa_lock());
  PaError error = paNoError;
  const PaHostApiIndex host = default_host(error);
  // A failure here means no default device; the listing function throws in the same situation.
  if (error != paNoError) return std::nullopt;
  const PaHostApiInfo* info = Pa_GetHostApiInfo(host);
  if (!info || info->defaultInputDevice == paNoDevice) return std::nullopt;
  const PaDeviceInfo* device = Pa_GetDeviceInfo(info->defaultInputDevice);
  if (!device || !device->name) return std::nullopt;
  return std::string(device->name);
}

InputDevice find_input_device(std::string_view name) {
  std::lock_guard lock(pa_lock());
  // The word is reserved: a device that is itself called "default" cannot be chosen by name.
  if (name == "default") {
    PaError error = paNoError;
    const PaHostApiIndex host = default_host(error);
    const PaHostApiInfo* info = error == paNoError ? Pa_GetHostApiInfo(host) : nullptr;
    const PaDeviceInfo* device = nullptr;
    if (info && info->defaultInputDevice != paNoDevice) device = Pa_GetDeviceInfo(info->defaultInputDevice);
    if (!device || device->maxInputChannels <= 0) fail("no default input device available");
    return {info->defaultInputDevice, device->name ? device->name : ""};
  }
  // The match is exact, and among devices sharing a name the first in host order wins.
  for (InputDevice& d : input_devices_locked())
    if (d.name == name) return std::move(d);
  throw EngineError::refused("no input device named " + refusal::quoted_argument(name));
}

void check_default_input_config(const InputDevice& device) {
  std::lock_guard lock(pa_lock());
  // Looks the index up afresh and checks only for inputs; no sample rate or format is tried until
  // the stream is opened.
  const PaDeviceInfo* info = pa_ready() == paNoError ? Pa_GetDeviceInfo(device.index) : nullptr;
  if (!info) fail("default_input_config: " + pa_text(paInvalidDevice));
  if (info->maxInputChannels <= 0) fail("default_input_config: " + pa_text(paInvalidChannelCount));
}

// ---- capture ----------------------------------------------------------------------------------

struct CaptureStream::Shared {
  // The sink and channel count are set before the thread starts and stay unchanged, so the
  // callback reads them without a lock.
  SampleSink sink;
  uint16_t channels = 1;
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m and signalled through cv.
  bool stop_requested = false;
  // Atomic because the finished callback reads it without taking m.
  std::atomic<bool> stopping{false};
  std::thread thread;
};

namespace {

// Counts are in frames, the sink takes single samples: 256 frames of 2 channels make 512 floats.
// The buffer belongs to PortAudio and is valid only during this call.
int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
  auto* shared = static_cast<CaptureStream::Shared*>(user);
  if (input && frames > 0)
    shared->sink({static_cast<const float*>(input), frames * shared->channels});
  return paContinue;
}

// The stream ended without being asked to: the device went away or the host gave up on it.
void on_finished(void* user) {
  auto* shared = static_cast<CaptureStream::Shared*>(user);
  if (!shared->stopping.load(std::memory_order_acquire))
    std::fprintf(stderr, "vonel.live: audio stream error: the input stream ended unexpectedly\n");
}

// The capture thread: builds and starts the stream, reports the outcome ("" when running),
// waits for the stop request, then stops and closes the stream.
void capture(CaptureStream::Shared* shared, int device, uint32_t sample_rate,
             std::promise<std::string>* started) {
  name_this_thread("vonel-live-capture");
  PaStream* stream = nullptr;
  {
    // Held for opening and starting only; keeping it through the wait below would block device
    // queries for the whole capture.
    std::lock_guard lock(pa_lock());
    const PaError ready = pa_ready();
    const PaDeviceInfo* info = ready == paNoError ? Pa_GetDeviceInfo(device) : nullptr;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = shared->channels;
    params.sampleFormat = paFloat32;  // interleaved
    params.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
    PaError e = ready != paNoError ? ready
                : info            ? Pa_OpenStream(&stream, &params, nullptr, sample_rate,
                                                  paFramesPerBufferUnspecified, paNoFlag, on_input, shared)
                                  : paInvalidDevice;
    // No stream was opened on this path, so there is nothing to close.
    if (e != paNoError) {
      started->set_value("build_input_stream failed: " + pa_text(e));
      return;
    }
    Pa_SetStreamFinishedCallback(stream, on_finished);
    e = Pa_StartStream(stream);
    if (e != paNoError) {
      // Set before closing so that a failed start is not also reported as an unexpected end.
      shared->stopping.store(true, std::memory_order_release);
      Pa_CloseStream(stream);
      started->set_value("stream.play() failed: " + pa_text(e));
      return;
    }
  }
  // The promise lives in the starting call's frame, which may be gone once the value is delivered;
  // it must not be touched after this.
  started->set_value("");
  {
    std::unique_lock lock(shared->m);
    // The predicate catches a stop requested before the wait began, as well as spurious wake-ups.
    shared->cv.wait(lock, [&] { return shared->stop_requested; });
  }
  // Must precede the stop, which itself triggers the finished callback.
  shared->stopping.store(true, std::memory_order_release);
  std::lock_guard lock(pa_lock());
  // Stopping waits for the callback in progress: no sample reaches the sink afterwards.
  Pa_StopStream(stream);
  Pa_CloseStream(stream);
}

}  // namespace

CaptureStream::CaptureStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<CaptureStream> CaptureStream::start(const InputDevice& device, uint16_t channels,
                                                    uint32_t sample_rate, SampleSink sink) {
  auto shared = std::make_shared<Shared>();
  shared->sink = std::move(sink);
  shared->channels = channels;
  std::promise<std::string> started;
  std::future<std::string> outcome = started.get_future();
  try {
    // The thread holds a raw pointer to the shared state, which stays valid because the thread is
    // joined before that state is released.
    shared->thread = std::thread(capture, shared.get(), device.index, sample_rate, &started);
  } catch (const std::system_error& e) {
    fail("spawn capture thread: " + std::string(std::strerror(e.code().value())));
  }
  const std::string error = outcome.get();
  if (!error.empty()) {
    // The thread is already returning, but destroying a joinable std::thread would terminate the
    // process.
    shared->thread.join();
    fail(error);
  }
  return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(shared)));
}

// Blocks until the stream is closed. Destroying the object from inside the sink would deadlock:
// the join waits for the stop, and the stop waits for that callback.
CaptureStream::~CaptureStream() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its sleep.
    std::lock_guard lock(shared_->m);
    shared_->stop_requested = true;
  }
  shared_->cv.notify_one();
  if (shared_->thread.joinable()) shared_->thread.join();
}

}  // namespace vonel::live
