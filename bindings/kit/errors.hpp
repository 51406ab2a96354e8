// How failures reach Python: engine errors through engine_err_to_py, engine assertions and
// refused foreign-thread use as the panic exception (a BaseException), everything else as
// the Python error already set.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "error/error.hpp"
#include "kit/python.hpp"

namespace kit {

// The one conversion of an EngineError into a Python exception; sets it and returns null.
PyObject* engine_err_to_py(const vonel::EngineError& e);

// The panic exception type (derives from BaseException); created by the module start-up.
PyObject* panic_type();
void init_panic_type();
// Sets the panic exception with `message`, after writing it (with its origin) to stderr.
void set_panic(const std::string& message, const char* origin = nullptr);
[[noreturn]] void panic(const std::string& message);

// The serial number of the calling thread, 1 for the first thread that asks, then 2, 3...
uint64_t thread_serial();
// "ThreadId(n)".
std::string thread_id_text(uint64_t serial);

// Objects usable only on the thread that created them (`type_name` is the name their messages
// give). check_owner raises the panic exception on any other thread; report_foreign_drop tells
// the unraisable-exception hook that one was released on another thread.
void check_owner(uint64_t owner, const char* type_name);
void report_foreign_drop(const char* type_name);

// Runs `hook` with the interpreter lock held when the interpreter exits (with the atexit
// handlers, before the modules are torn down), for what the process must end even when the
// objects holding it are never released. Hooks registered later run first; a hook registered
// again is not added twice.
using ExitHook = void (*)() noexcept;
void at_interpreter_exit(ExitHook hook);

// Runs a binding body, turning every C++ failure into a Python exception (returns null then).
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return body();
  } catch (const PyErrorSet&) {
    return nullptr;
  } catch (const vonel::EngineError& e) {
    return engine_err_to_py(e);
  } catch (const vonel::AssertionFailure& e) {
    set_panic(e.message(), e.origin());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_panic(e.what());
    return nullptr;
  }
}

// Same for slots that return an int status.
template <class F>
int guard_status(F&& body) noexcept {
  PyObject* r = guard([&]() -> PyObject* {
    body();
    Py_RETURN_NONE;
  });
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}

}  // namespace kit
