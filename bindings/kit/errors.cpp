/*
 * Carries C++ failures over to Python. The rule throughout is that the Python error is set first
 * and PyErrorSet is thrown after it, so the exception in flight carries no message itself. Engine
 * errors are mapped to built-in exception types, while broken assertions use a type of their own
 * that init_panic_type must create beforehand. Thread serials let objects detect use from a thread
 * that does not own them, and exit hooks run through Python's atexit.
 */
#include "kit/errors.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace kit {

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw PyErrorSet{};
}

// Returns null in every case, so the result can be passed on as a C function's failure. Kinds that
// set no type stay RuntimeError. For example, WavDecode with text "bad header" becomes ValueError
// "WAV decode error: bad header".
PyObject* engine_err_to_py(const vonel::EngineError& e) {
  using vonel::ErrorKind;
  PyObject* type = PyExc_RuntimeError;
  std::string msg;
  switch (e.kind()) {
    case ErrorKind::Io: type = PyExc_OSError; msg = e.text(); break;
    case ErrorKind::WavDecode: type = PyExc_ValueError; msg = "WAV decode error: " + e.text(); break;
    case ErrorKind::UnsupportedFormat:
      type = PyExc_ValueError;
      msg = "unsupported audio format: " + e.text();
      break;
    case ErrorKind::Sqlite: msg = "corpus database error: " + e.text(); break;
    case ErrorKind::Corpus: msg = "corpus error: " + e.text(); break;
    case ErrorKind::RefDist:
      type = PyExc_ValueError;
      msg = "reference-distribution error: " + e.text();
      break;
    case ErrorKind::Ml: msg = "ml error: " + e.text(); break;
    case ErrorKind::SchemaTooNew: msg = e.display(); break;
    case ErrorKind::Cardinality:
      type = PyExc_ValueError;
      msg = "cardinality violation: " + e.text();
      break;
    case ErrorKind::ProjectLocked:
      msg = fmt::format("project locked by PID {} on {}; lockfile at {}", e.holder_pid(),
                        e.hostname(), vonel::base::utf8_lossy(e.lockfile_path().string()));
      break;
    case ErrorKind::Unreliable:
      type = PyExc_ValueError;
      msg = fmt::format("measure '{}' unreliable: {}", e.measure(), e.reason());
      break;
    case ErrorKind::Refused: type = PyExc_ValueError; msg = e.text(); break;
  }
  // PyUnicode_FromStringAndSize decodes strictly, so invalid bytes in a message would otherwise
  // replace the engine error with a UnicodeDecodeError.
  std::string text = vonel::base::utf8_lossy(msg);
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  // If the str could not be made, its own exception is already pending, so null is still returned
  // with an error set.
  if (s) {
    PyErr_SetObject(type, s);
    Py_DECREF(s);
  }
  return nullptr;
}

namespace {
PyObject* g_panic_type = nullptr;
std::atomic<uint64_t> g_next_serial{1};
}  // namespace

PyObject* panic_type() { return g_panic_type; }

void init_panic_type() {
  // Repeated calls keep the first type; a second one would not match except clauses that hold the
  // first.
  if (g_panic_type) return;
  g_panic_type = PyErr_NewExceptionWithDoc(
      "vonel._native.PanicException",
      "An internal assertion of vonel failed, or an object was used from a thread that does "
      "not own it.\n\nDerives from BaseException: `except Exception` does not catch it.",
      PyExc_BaseException, nullptr);
  if (!g_panic_type) throw PyErrorSet{};
}

// Sets the exception without throwing, unlike panic(). The text goes to stderr first, so a trace
// remains even if Python code swallows the exception.
void set_panic(const std::string& message, const char* origin) {
  std::string text = vonel::base::utf8_lossy(message);
  if (origin && *origin)
    std::fprintf(stderr, "vonel panicked at %s:\n%s\n", origin, text.c_str());
  else
    std::fprintf(stderr, "vonel panicked:\n%s\n", text.c_str());
  std::fflush(stderr);
  // SystemError stands in until init_panic_type has run.
  PyObject* type = g_panic_type ? g_panic_type : PyExc_SystemError;
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (s) {
    PyErr_SetObject(type, s);
    Py_DECREF(s);
  }
}

void panic(const std::string& message) {
  set_panic(message);
  throw PyErrorSet{};
}

uint64_t thread_serial() {
  // Drawn once per thread, on its first call: the first thread to ask gets 1, the next 2. Numbers
  // are not handed out again when a thread ends, as system thread ids may be.
  thread_local uint64_t serial = g_next_serial.fetch_add(1);
  return serial;
}

std::string thread_id_text(uint64_t serial) { return fmt::format("ThreadId({})", serial); }

// The message puts the calling thread on the left and the owner on the right: an object owned by
// serial 1 and used from serial 2 reports left ThreadId(2), right ThreadId(1).
void check_owner(uint64_t owner, const char* type_name) {
  const uint64_t me = thread_serial();
  if (me != owner)
    panic(fmt::format("assertion `left == right` failed: {} is unsendable, but sent to another "
                      "thread\n  left: {}\n right: {}",
                      type_name, thread_id_text(me), thread_id_text(owner)));
}

void report_foreign_drop(const char* type_name) {
  PyObject *type, *value, *tb;
  // An object can be dropped while another exception is pending. That one is set aside and
  // restored at the end, because reporting would overwrite and then clear it.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_SetString(PyExc_RuntimeError,
                  fmt::format("{} is unsendable, but is being dropped on another thread", type_name).c_str());
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, tb);
}

namespace {

std::vector<ExitHook>& exit_hooks() {
  static auto* hooks = new std::vector<ExitHook>;  // read at exit, never destroyed
  return *hooks;
}

PyObject* run_exit_hooks(PyObject*, PyObject*) {
  // Works on a copy, since a hook that registers another could reallocate the vector during the
  // loop; such a late hook is not run in this pass. The last registered runs first, as with atexit
  // itself.
  const std::vector<ExitHook> hooks = exit_hooks();
  for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) (*hook)();
  Py_RETURN_NONE;
}
// Must have static lifetime: the function object keeps a pointer to this definition.
PyMethodDef g_exit_hooks_def = {"_vonel_exit_hooks", run_exit_hooks, METH_NOARGS, nullptr};

}  // namespace

void at_interpreter_exit(ExitHook hook) {
  std::vector<ExitHook>& hooks = exit_hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) != hooks.end()) return;
  // Only the first hook registers with atexit; later ones just join the list. The hook is added
  // after that, so if registration throws, the list stays empty and the next call tries again.
  if (hooks.empty()) {
    Ref atexit = check(PyImport_ImportModule("atexit"));
    Ref fn = check(PyCFunction_New(&g_exit_hooks_def, nullptr));
    check(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
  }
  hooks.push_back(hook);
}

}  // namespace kit
