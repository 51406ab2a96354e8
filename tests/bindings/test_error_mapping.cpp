// engine_err_to_py, checked in an embedded interpreter: every EngineError variant becomes its
// built-in exception (the exact class, not a subclass) with a single str argument. Python code
// cannot provoke every variant yet (reference distributions, models and the clinical measures
// raise some of them), so the whole table is checked here, at the one place that converts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kit/errors.hpp"

namespace {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_InitializeEx(0); }
  void TearDown() override { Py_FinalizeEx(); }
};
[[maybe_unused]] auto* const kInterpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

struct Raised {
  PyObject* type = nullptr;  // the exception's exact class
  std::string message;       // str() of the exception
  Py_ssize_t n_args = -1;
  bool errno_is_none = false;  // OSError only
};

std::string utf8_of(PyObject* o) {
  kit::Ref s(PyObject_Str(o));
  if (!s) return "<str() failed>";
  const char* c = PyUnicode_AsUTF8(s.get());
  return c ? c : "<not UTF-8>";
}

// The exception that is set (a new reference), normalised; clears it.
PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

Raised raise_of(const vonel::EngineError& e) {
  Raised r;
  EXPECT_EQ(kit::engine_err_to_py(e), nullptr);
  PyObject* value = take_raised();
  if (!value) {
    ADD_FAILURE() << "no exception set for " << e.debug();
    return r;
  }
  kit::Ref owned(value);
  r.type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  r.message = utf8_of(value);
  kit::Ref args(PyObject_GetAttrString(value, "args"));
  r.n_args = args ? PyTuple_Size(args.get()) : -1;
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(PyExc_OSError))) {
    kit::Ref err(PyObject_GetAttrString(value, "errno"));
    r.errno_is_none = err.get() == Py_None;
  }
  PyErr_Clear();
  return r;
}

TEST(EngineErrToPy, EveryVariantHasItsExceptionAndMessage) {
  struct Case {
    vonel::EngineError error;
    PyObject* type;
    const char* message;
  } cases[] = {
      {vonel::EngineError::io(ENOENT), PyExc_OSError, "No such file or directory (os error 2)"},
      {vonel::EngineError::wav_decode("Ill-formed WAVE file: no RIFF tag found"), PyExc_ValueError,
       "WAV decode error: Ill-formed WAVE file: no RIFF tag found"},
      {vonel::EngineError::unsupported_format("Int 8-bit"), PyExc_ValueError,
       "unsupported audio format: Int 8-bit"},
      {vonel::EngineError::sqlite("Query returned no rows"), PyExc_RuntimeError,
       "corpus database error: Query returned no rows"},
      {vonel::EngineError::corpus("no tier with id 3"), PyExc_RuntimeError,
       "corpus error: no tier with id 3"},
      {vonel::EngineError::refdist("no distribution 'x'"), PyExc_ValueError,
       "reference-distribution error: no distribution 'x'"},
      {vonel::EngineError::ml("model not found"), PyExc_RuntimeError, "ml error: model not found"},
      {vonel::EngineError::schema_too_new(15, 14), PyExc_RuntimeError,
       "corpus database schema (v15) is newer than this engine (max v14); upgrade vonel or "
       "restore an older backup"},
      {vonel::EngineError::cardinality("tier 4 allows one child"), PyExc_ValueError,
       "cardinality violation: tier 4 allows one child"},
      // The binding's own text and field order (PID, host, path), not the engine's display.
      {vonel::EngineError::project_locked(4242, "lab-mac", "/data/p/.vonel-lock"),
       PyExc_RuntimeError, "project locked by PID 4242 on lab-mac; lockfile at /data/p/.vonel-lock"},
      {vonel::EngineError::unreliable("hnr", "no voiced f0 detected"), PyExc_ValueError,
       "measure 'hnr' unreliable: no voiced f0 detected"},
      {vonel::EngineError::refused("cpps: pitch_floor_hz must be a positive finite number, got 0"),
       PyExc_ValueError, "cpps: pitch_floor_hz must be a positive finite number, got 0"},
  };
  for (const Case& c : cases) {
    Raised r = raise_of(c.error);
    EXPECT_EQ(r.type, c.type) << c.error.debug() << " raised " << utf8_of(r.type);
    EXPECT_EQ(r.message, c.message) << c.error.debug();
    EXPECT_EQ(r.n_args, 1) << c.error.debug();
  }
}

TEST(EngineErrToPy, OsErrorCarriesTheTextAloneWithoutErrno) {
  Raised r = raise_of(vonel::EngineError::io(EACCES));
  EXPECT_EQ(r.type, PyExc_OSError);  // not PermissionError: one argument, no errno
  EXPECT_EQ(r.message, "Permission denied (os error 13)");
  EXPECT_TRUE(r.errno_is_none);
}

TEST(EngineErrToPy, InvalidUtf8NeverFailsTheConversion) {
  // A file name or a database text need not be UTF-8; the message still arrives, with U+FFFD.
  Raised r = raise_of(vonel::EngineError::corpus("bad \xff name"));
  EXPECT_EQ(r.type, PyExc_RuntimeError);
  EXPECT_EQ(r.message, "corpus error: bad \xef\xbf\xbd name");
  r = raise_of(vonel::EngineError::project_locked(1, "h\xc3", "/p\xff/.vonel-lock"));
  EXPECT_EQ(r.message, "project locked by PID 1 on h\xef\xbf\xbd; lockfile at /p\xef\xbf\xbd/.vonel-lock");
}

}  // namespace
