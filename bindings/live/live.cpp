// The live submodule: input devices, start_session and the LiveSession class, whose dispatch
// thread hands the session's meter, pitch, intensity and formant events to Python callbacks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bindings_project.hpp"
#include "kit/class.hpp"
#include "live/recorder.hpp"
#include "live/thread_name.hpp"

namespace live = vonel::live;

namespace {

constexpr const char* kUnsendable = "vonel_python::live::PyLiveSession";

// The registered callbacks. They are read and replaced only with the interpreter lock held, and
// never while Python code runs on their behalf, so they need no lock of their own: registering
// a callback while a dispatch pass runs waits for nothing but the interpreter lock.
struct Callbacks {
  kit::Ref meter, pitch, intensity, formants;
};

// What the dispatch thread shares with its session.
struct Dispatch {
  Callbacks callbacks;
  std::atomic<bool> stop{false};
};

// Dispatch threads still running, so that the interpreter's exit can let them finish before it
// tears down what they call into.
struct DispatchThreads {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::atomic<bool> exiting{false};
};
DispatchThreads& dispatch_threads() {
  static auto* threads = new DispatchThreads;  // outlives every thread, never destroyed
  return *threads;
}

// Calls `callback` (when one is registered) with the arguments; whatever it raises is dropped.
// Once the interpreter is exiting, events are dropped instead: a pass must come to an end even
// while a device keeps the rings filling faster than slow callbacks would empty them.
template <class... Ts>
void deliver(const kit::Ref& registered, Ts&&... args) {
  if (!registered || registered.get() == Py_None) return;
  if (dispatch_threads().exiting.load(std::memory_order_relaxed)) return;
  kit::Ref callback = registered;  // a callback may replace itself while it runs
  PyObject* result = nullptr;
  try {
    kit::Ref tuple = kit::tuple(std::forward<Ts>(args)...);
    result = PyObject_Call(callback.get(), tuple.get(), nullptr);
  } catch (const kit::PyErrorSet&) {
  }
  if (result) Py_DECREF(result);
  else PyErr_Clear();
}

kit::Ref float_list(const std::vector<float>& values) {
  kit::Ref list = kit::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), kit::to_py(values[i]).release());
  return list;
}

// The dispatch loop: one pass drains the four rings under the interpreter lock; an empty pass
// ends the loop once the session asked it to stop, and otherwise waits a millisecond.
void dispatch_loop(std::shared_ptr<Dispatch> d, live::LiveResults results) {
  live::name_this_thread("vonel-live-dispatch");
  const Callbacks& cb = d->callbacks;
  const live::EventHandlers handlers{
      [&](const live::MeterFrame& m) { deliver(cb.meter, m.peak, m.rms, m.rms_db, m.time_seconds); },
      [&](const live::LivePitchFrame& p) {
        deliver(cb.pitch, p.frequency_hz, live::voiced(p.voicing), p.time_seconds);
      },
      [&](const live::LiveIntensityFrame& i) { deliver(cb.intensity, i.db, i.time_seconds); },
      [&](const live::LiveFormantsFrame& f) {
        kit::Ref frequencies, bandwidths;
        try {
          frequencies = float_list(f.frequencies);
          bandwidths = float_list(f.bandwidths);
        } catch (const kit::PyErrorSet&) {
          PyErr_Clear();
          return;
        }
        deliver(cb.formants, frequencies, bandwidths, f.time_seconds);
      },
  };
  DispatchThreads& all = dispatch_threads();
  while (!all.exiting.load(std::memory_order_acquire)) {
    PyGILState_STATE gil = PyGILState_Ensure();
    const size_t taken = results.drain(handlers);
    PyGILState_Release(gil);
    if (taken > 0) continue;
    if (d->stop.load(std::memory_order_acquire)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // This share of the callbacks may be the last one (the session was released first): it is
  // released with the interpreter lock held.
  {
    PyGILState_STATE gil = PyGILState_Ensure();
    d.reset();
    PyGILState_Release(gil);
  }
  std::lock_guard lock(all.m);
  --all.running;
  all.cv.notify_all();
}

// The Python LiveSession objects alive, changed and read with the interpreter lock held.
std::vector<PyObject*>& live_sessions() {
  static auto* sessions = new std::vector<PyObject*>;  // read at exit, never destroyed
  return *sessions;
}

// The state behind one Python LiveSession.
struct PyLiveSession {
  std::unique_ptr<live::Recorder> recorder;
  std::shared_ptr<Dispatch> dispatch;
  std::thread dispatch_thread;
  uint64_t owner = 0;
  int borrows = 0;  // > 0: shared uses; -1: an exclusive one
  PyObject* self = nullptr;  // the Python object holding this state, once it is made

  PyLiveSession(live::Recorder r, std::shared_ptr<Dispatch> d, std::thread t, uint64_t owner_thread)
      : recorder(std::make_unique<live::Recorder>(std::move(r))),
        dispatch(std::move(d)),
        dispatch_thread(std::move(t)),
        owner(owner_thread) {}
  PyLiveSession(PyLiveSession&&) = default;

  // Unstopped: capture, then the consumer, are stopped (the recording stays in its in-progress
  // directory) and the dispatch thread is told to end at its next empty pass; it is not waited
  // for. Released on another thread, the same happens and the drop is reported.
  ~PyLiveSession() {
    if (!dispatch) return;  // moved from
    std::erase(live_sessions(), self);
    if (kit::thread_serial() != owner) kit::report_foreign_drop(kUnsendable);
    recorder.reset();
    dispatch->stop.store(true, std::memory_order_release);
    if (dispatch_thread.joinable()) dispatch_thread.detach();
  }
};

kit::Class<PyLiveSession> session_class(
    kit::Module::live, "LiveSession",
    "A live recording from an audio input device: `start()` opens the device, registered "
    "callbacks receive meter, pitch, intensity and formant events while it records, `stop()` "
    "ends it, and `commit(project)` makes it a bundle (or `discard()` deletes it).\n\nCreated by "
    "`live.start_session`. Usable only from the thread that created it; callbacks run on a "
    "dispatch thread of their own.");

// At interpreter exit, also for sessions that are never released (held in a reference cycle
// through a callback, or by a thread that never ends): every dispatch thread ends at its next pass
// (the exit waits for them with the interpreter lock released, so that none is left waiting for
// it), then every session is ended (Recorder::end: capture and consumer stopped, the recording
// closed in its in-progress directory, one that was never fed deleted). A session that its owner
// uses right now is left to it.
void end_live_sessions() noexcept {
  DispatchThreads& all = dispatch_threads();
  all.exiting.store(true, std::memory_order_release);
  Py_BEGIN_ALLOW_THREADS
  std::unique_lock lock(all.m);
  all.cv.wait(lock, [&] { return all.running == 0; });
  Py_END_ALLOW_THREADS
  std::vector<kit::Ref> sessions;
  for (PyObject* o : live_sessions()) sessions.push_back(kit::Ref::borrow(o));
  for (const kit::Ref& o : sessions) {
    PyLiveSession& s = session_class.get(o.get());
    if (s.borrows != 0) continue;
    s.borrows = -1;  // the owner's uses are refused meanwhile
    Py_BEGIN_ALLOW_THREADS
    try {
      s.recorder->end();
    } catch (...) {
      // a consumer that failed: nothing more to stop
    }
    Py_END_ALLOW_THREADS
    s.borrows = 0;
  }
}

// One use of a session by a member: owning thread first, then shared or exclusive access.
class Use {
 public:
  Use(PyObject* self, bool exclusive) : s_(session_class.get(self)), exclusive_(exclusive) {
    kit::check_owner(s_.owner, kUnsendable);
    if (exclusive) {
      if (s_.borrows != 0) kit::raise(PyExc_RuntimeError, "Already borrowed");
      s_.borrows = -1;
    } else {
      if (s_.borrows < 0) kit::raise(PyExc_RuntimeError, "Already mutably borrowed");
      ++s_.borrows;
    }
  }
  Use(const Use&) = delete;
  ~Use() { s_.borrows = exclusive_ ? 0 : s_.borrows - 1; }
  PyLiveSession* operator->() const { return &s_; }
  live::Recorder& recorder() const { return *s_.recorder; }

 private:
  PyLiveSession& s_;
  bool exclusive_;
};

// Runs `body`, raising a live-capture failure as Python sees it: RuntimeError (an unknown device
// name is an engine refusal, raised as every refusal is).
template <class F>
auto refusals_raised(F&& body) {
  try {
    return body();
  } catch (const live::LiveError& e) {
    kit::raise(PyExc_RuntimeError, e.what());
  }
}

// The device argument: a text; the signature shows its default as "...".
struct Device {
  static std::string annotation() { return "str"; }
  using type = std::string;
  static std::string convert(PyObject* v, const char* name) {
    if (v == Py_Ellipsis) return live::kDefaultDevice;
    return kit::Text::convert(v, name);
  }
};

// ---- module functions -------------------------------------------------------------------------

// The engine's defaults, which the parameter list shows.
const live::LiveConfig kLive{};

PyObject* start_session(kit::ArgsOf<bindings::ProjectArg, Device, kit::Rate, kit::U16, kit::Opt<kit::Text>, kit::F32, kit::F32, kit::Size, kit::F32, kit::F32>& a) {
  auto [arg, device, sample_rate, channels, name, window_ms, hop_ms, num_formants, min_pitch, max_pitch] =
      a.take();
  std::filesystem::path root;
  {
    bindings::ProjectUse project(*arg);
    root = project->root();
  }
  live::LiveConfig config;
  config.num_formants = num_formants;
  config.sample_rate = sample_rate;
  config.analysis_window_ms = window_ms;
  config.analysis_hop_ms = hop_ms;
  config.min_pitch_hz = min_pitch;
  config.max_pitch_hz = max_pitch;
  config.channels = channels;
  kit::at_interpreter_exit(end_live_sessions);
  live::Recorder recorder = live::Recorder::create(root, config, device, name);
  auto dispatch = std::make_shared<Dispatch>();
  DispatchThreads& all = dispatch_threads();
  std::thread thread;
  {
    std::lock_guard lock(all.m);
    try {
      thread = std::thread(dispatch_loop, dispatch, std::move(*recorder.take_results()));
    } catch (const std::system_error& e) {
      kit::raise(PyExc_RuntimeError, "spawn dispatch thread: " + std::string(std::strerror(e.code().value())));
    }
    ++all.running;
  }
  kit::Ref session = session_class.wrap(
      PyLiveSession(std::move(recorder), std::move(dispatch), std::move(thread), kit::thread_serial()));
  session_class.get(session.get()).self = session.get();
  live_sessions().push_back(session.get());
  return session.release();
}
KIT_FUNCTION(live, start_session,
             kit::params("(project, *, device=..., sample_rate={}, channels={}, name=None, "
                         "analysis_window_ms={}, analysis_hop_ms={}, num_formants={}, "
                         "min_pitch_hz={}, max_pitch_hz={}) -> LiveSession",
                         kLive.sample_rate, kLive.channels, kLive.analysis_window_ms,
                         kLive.analysis_hop_ms, kLive.num_formants, kLive.min_pitch_hz,
                         kLive.max_pitch_hz),
             "Creates a live recording session on the project, recording from `device` (the host's "
             "default input device unless a device name is given) into "
             "`signals/.in_progress/<id>/audio.wav`. `name` becomes the bundle's name at commit "
             "(default 'recording_<unix seconds>'). Nothing opens the device until `start()`.");

PyObject* list_input_devices() {
  return refusals_raised([] { return kit::to_py(live::list_input_devices()).release(); });
}
KIT_FUNCTION_NOARGS(live, list_input_devices, "() -> list[str]",
                    "The names of the default audio host's input devices, in the host's order.");

PyObject* default_input_device() { return kit::to_py(live::default_input_device()).release(); }
KIT_FUNCTION_NOARGS(live, default_input_device, "() -> str | None",
                    "The name of the default input device, or None when there is none.");

// ---- LiveSession ------------------------------------------------------------------------------

// Registers `callback` in `slot`; the previous one is released after the replacement.
using CallbackArgs = kit::ArgsOf<kit::Object>;
PyObject* register_callback(CallbackArgs& a, kit::Ref Callbacks::*slot) {
  Use use(a.self(), false);
  auto [callback] = a.take();
  kit::Ref previous = std::exchange(use->dispatch->callbacks.*slot, kit::Ref::borrow(callback));
  return Py_NewRef(callback);
}

PyObject* on_meter(CallbackArgs& a) { return register_callback(a, &Callbacks::meter); }
KIT_METHOD(LiveSession, on_meter, "(callback: _F) -> _F",
           "Registers `callback(peak, rms, rms_db, time_seconds)` for meter events and returns it "
           "(usable as a decorator).");
PyObject* on_pitch(CallbackArgs& a) { return register_callback(a, &Callbacks::pitch); }
KIT_METHOD(LiveSession, on_pitch, "(callback: _F) -> _F",
           "Registers `callback(frequency_hz, voiced, time_seconds)` for pitch events and returns it.");
PyObject* on_intensity(CallbackArgs& a) { return register_callback(a, &Callbacks::intensity); }
KIT_METHOD(LiveSession, on_intensity, "(callback: _F) -> _F",
           "Registers `callback(db, time_seconds)` for intensity events and returns it.");
PyObject* on_formants(CallbackArgs& a) { return register_callback(a, &Callbacks::formants); }
KIT_METHOD(LiveSession, on_formants, "(callback: _F) -> _F",
           "Registers `callback(frequencies, bandwidths, time_seconds)` for formant events and "
           "returns it.");

PyObject* start(kit::Args& a) {
  Use use(a.self(), true);
  refusals_raised([&] { use.recorder().start(); });
  Py_RETURN_NONE;
}
KIT_METHOD(LiveSession, start, "() -> None",
           "Opens the input device and starts capture. Does nothing while running; raises once "
           "stopped or when the device or its stream cannot be opened.");

PyObject* stop(kit::Args& a) {
  Use use(a.self(), true);
  if (use.recorder().state() == live::Recorder::State::stopped) Py_RETURN_NONE;
  // Capture, consumer and dispatch thread are joined with the interpreter lock released: the
  // dispatch thread needs it for its last passes, which deliver every event still queued.
  std::exception_ptr failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    use.recorder().stop();
  } catch (...) {
    failure = std::current_exception();
  }
  use->dispatch->stop.store(true, std::memory_order_release);
  if (use->dispatch_thread.joinable()) use->dispatch_thread.join();
  Py_END_ALLOW_THREADS
  if (failure) std::rethrow_exception(failure);
  Py_RETURN_NONE;
}
KIT_METHOD(LiveSession, stop, "() -> None",
           "Stops capture and analysis; every event still queued reaches its callback before it "
           "returns. A second call does nothing.");

PyObject* commit(kit::ArgsOf<bindings::ProjectArg>& a) {
  Use use(a.self(), true);
  auto [arg] = a.take();
  return refusals_raised([&] {
    bindings::ProjectUse project(*arg);
    return kit::to_py(use.recorder().commit(*project)).release();
  });
}
KIT_METHOD(LiveSession, commit, "(project) -> int",
           "Commits the stopped recording into `project` as a new bundle and returns its id.");

PyObject* discard(kit::Args& a) {
  Use use(a.self(), true);
  refusals_raised([&] { use.recorder().discard(); });
  Py_RETURN_NONE;
}
KIT_METHOD(LiveSession, discard, "() -> None", "Deletes the stopped recording.");

PyObject* push_samples_for_tests(kit::ArgsOf<kit::List<kit::F32>>& a) {
  Use use(a.self(), true);
  auto [samples] = a.take();
  return refusals_raised([&] {
    return kit::to_py(static_cast<uint64_t>(use.recorder().push_samples(samples))).release();
  });
}
KIT_METHOD(LiveSession, push_samples_for_tests, "(samples) -> int",
           "Queues interleaved samples into the session before `start()`, in place of a device; "
           "returns how many did not fit.");

// The properties: shared uses of the stopped recording's numbers.
template <class F>
PyObject* read(const PyLiveSession& s, F&& get) {
  kit::check_owner(s.owner, kUnsendable);
  if (s.borrows < 0) kit::raise(PyExc_RuntimeError, "Already mutably borrowed");
  return kit::to_py(get(*s.recorder)).release();
}
PyObject* frames_written(const PyLiveSession& s) {
  return read(s, [](const live::Recorder& r) { return r.frames_written(); });
}
PyObject* dropped_samples(const PyLiveSession& s) {
  return read(s, [](const live::Recorder& r) { return r.dropped_samples(); });
}
PyObject* duration_seconds(const PyLiveSession& s) {
  return read(s, [](const live::Recorder& r) { return r.duration_seconds(); });
}
PyObject* in_progress_dir(const PyLiveSession& s) {
  return read(s, [](const live::Recorder& r) { return r.in_progress_dir(); });
}

const bool g_properties = [] {
  session_class.add_property("frames_written", frames_written,
                             "Frames written by the stopped recording; 0 while there is none.", "int");
  session_class.add_property("dropped_samples", dropped_samples,
                             "Samples that found the sample ring full, of the stopped recording; 0 "
                             "while there is none.", "int");
  session_class.add_property("duration_seconds", duration_seconds,
                             "frames_written / sample_rate of the stopped recording; 0.0 while "
                             "there is none.", "float");
  session_class.add_property("in_progress_dir", in_progress_dir, "The session's in-progress directory.", "str");
  return true;
}();

}  // namespace
