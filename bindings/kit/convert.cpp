/*
 * Turns Python arguments into engine values, and engine strings and paths back into Python
 * objects. Each convert first tests the object's type, so that a refusal can name the parameter,
 * and then calls the C API; a failure leaves as a C++ exception with the Python error already set.
 * The narrower integer kinds build on the 64-bit ones and add their own range check. Arrays are
 * not converted at all: their kinds check dtype, rank and byte order, then hand out a pointer into
 * the caller's buffer.
 */
#include "kit/convert.hpp"

#include <climits>
#include <fmt/format.h>

namespace kit {

// Does not return, since raise throws. The converters rely on this: they cast or read the object
// right after a failed check would have ended here.
void argument_error(const char* name, const std::string& reason) {
  raise(PyExc_TypeError, fmt::format("argument '{}': {}", name, reason));
}

std::string type_name(PyObject* v) { return Py_TYPE(v)->tp_name; }

namespace {

// An int from an int or an object with __index__; TypeError naming the parameter otherwise.
Ref index_of(PyObject* v, const char* name) {
  // Tested first so that the error names the parameter. A float has no __index__, so 3.0 is
  // refused rather than truncated to 3.
  if (!PyIndex_Check(v))
    argument_error(name, "'" + type_name(v) + "' object cannot be interpreted as an integer");
  return check(PyNumber_Index(v));
}

[[noreturn]] void overflow(const char* what) { raise(PyExc_OverflowError, what); }

}  // namespace

int64_t Id::convert(PyObject* v, const char* name) {
  Ref i = index_of(v, name);
  long long r = PyLong_AsLongLong(i.get());
  // -1 is both a legal value and the C API's error code; only a pending exception tells them
  // apart.
  if (r == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return r;
}

uint64_t Size::convert(PyObject* v, const char* name) {
  Ref i = index_of(v, name);
  unsigned long long r = PyLong_AsUnsignedLongLong(i.get());
  // The error code equals 2^64-1, which is also a legal argument, hence the second test. A
  // negative int ends here with OverflowError.
  if (r == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
  return r;
}

uint32_t Rate::convert(PyObject* v, const char* name) {
  uint64_t r = Size::convert(v, name);
  // Checked before the cast, which would wrap silently: 4294967296 would become 0. Negative values
  // have already been refused by Size.
  if (r > UINT32_MAX) overflow("out of range integral type conversion attempted");
  return static_cast<uint32_t>(r);
}

uint16_t U16::convert(PyObject* v, const char* name) {
  uint64_t r = Size::convert(v, name);
  // Without this test 65536 would wrap to 0 and 65537 to 1.
  if (r > UINT16_MAX) overflow("out of range integral type conversion attempted");
  return static_cast<uint16_t>(r);
}

int32_t Int32::convert(PyObject* v, const char* name) {
  // Goes through the signed kind, because Size would refuse every negative value.
  int64_t r = Id::convert(v, name);
  if (r < INT32_MIN || r > INT32_MAX) overflow("out of range integral type conversion attempted");
  return static_cast<int32_t>(r);
}

double F64::convert(PyObject* v, const char* name) {
  // Exact floats skip the slot lookup and the error test; subclasses take the longer way because
  // they may define their own __float__.
  if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
  PyNumberMethods* nb = Py_TYPE(v)->tp_as_number;
  // PyFloat_AsDouble would raise a TypeError without the parameter's name, so the slots it uses
  // are looked at first. A str has neither, so "1.5" is refused, not parsed.
  if (!nb || (!nb->nb_float && !nb->nb_index))
    argument_error(name, "must be real number, not " + type_name(v));
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return d;
}

float F32::convert(PyObject* v, const char* name) {
  // Rounds to the nearest float, so precision can be lost without an error: 16777217.0 becomes
  // 16777216.
  return static_cast<float>(F64::convert(v, name));
}

std::string Text::convert(PyObject* v, const char* name) {
  if (!PyUnicode_Check(v)) argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PyString'");
  Py_ssize_t n = 0;
  // The buffer belongs to the str object, so the result is a copy. Passing the length keeps text
  // after an embedded NUL. A str with lone surrogates has no UTF-8 form and fails here.
  const char* s = PyUnicode_AsUTF8AndSize(v, &n);
  if (!s) throw PyErrorSet{};
  return std::string(s, static_cast<size_t>(n));
}

std::filesystem::path Path::convert(PyObject* v, const char* name) {
  PyObject* text = nullptr;
  // Declared outside the branch because text may point into it: the object must live until the
  // encoding below is done.
  Ref fs;
  if (PyUnicode_Check(v)) {
    // PyOS_FSPath hands bytes back unchanged, so they are kept away from it here. An object whose
    // __fspath__ returns bytes leaves text null and is refused as well.
    text = v;
  } else if (!PyBytes_Check(v) && !PyByteArray_Check(v)) {
    fs = Ref(PyOS_FSPath(v));
    if (!fs) {
      // Drops the error of PyOS_FSPath, so that argument_error can raise the one that names the
      // parameter.
      PyErr_Clear();
    } else if (PyUnicode_Check(fs.get())) {
      text = fs.get();
    }
  }
  if (!text) argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PathBuf'");
  Ref encoded = check(PyUnicode_EncodeFSDefault(text));
  // Built with the explicit size, so that a NUL inside reaches the check below instead of ending
  // the string early.
  std::string bytes(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.get())));
  // The system calls would stop reading the name at the NUL and act on another path.
  if (bytes.find('\0') != std::string::npos)
    raise(PyExc_ValueError, fmt::format("argument '{}': embedded null byte", name));
  return std::filesystem::path(std::move(bytes));
}

bool Bool::convert(PyObject* v, const char* name) {
  // True and False are singletons, so comparing addresses is enough, and the ints 1 and 0 do not
  // match.
  if (v == Py_True) return true;
  if (v == Py_False) return false;
  if (PyArray_IsScalar(v, Bool)) return PyObject_IsTrue(v) == 1;  // numpy.bool_
  argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PyBool'");
}

void check_list(PyObject* v, const char* name) {
  // A str passes PySequence_Check, so it must be refused first; otherwise "ab" would be taken as
  // the list "a", "b".
  if (PyUnicode_Check(v)) argument_error(name, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(v))
    argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'Sequence'");
}

void check_tuple(PyObject* v, const char* name, Py_ssize_t n) {
  if (!PyTuple_Check(v))
    argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PyTuple'");
  // The converters read items with PyTuple_GET_ITEM, which does no bounds check, so the length
  // must match exactly.
  if (PyTuple_GET_SIZE(v) != n)
    raise(PyExc_ValueError, fmt::format("expected tuple of length {}, but got tuple of length {}",
                                        n, PyTuple_GET_SIZE(v)));
}

namespace {
// Serves only to word an error message, so its own failure is cleared and gives "?" instead of
// replacing the TypeError being built.
std::string dtype_name(PyArrayObject* a) {
  Ref s(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(a))));
  const char* text = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  return text;
}

// Checks type and shape but only records the layout. A slice such as a[::2] is accepted with
// contiguous false; its elements are not adjacent, so data and span() must not be walked in that
// case. The view takes no reference, so the array must outlive it.
template <class T>
ArrayView<T> array_view(PyObject* v, const char* name, int typenum, const char* dtype) {
  if (!PyArray_Check(v)) argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PyArray<T, D>'");
  auto* a = reinterpret_cast<PyArrayObject*>(v);
  // Bytes in the other order are a different dtype to us: arrays are read in place, never cast.
  if (PyArray_TYPE(a) != typenum || PyArray_NDIM(a) != 1 || !PyArray_ISNOTSWAPPED(a)) {
    argument_error(name, fmt::format("expected a 1-D {} array, got a {}-D array of dtype {}", dtype,
                                     PyArray_NDIM(a), dtype_name(a)));
  }
  ArrayView<T> view;
  view.array = a;
  view.contiguous = PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a);
  view.data = static_cast<const T*>(PyArray_DATA(a));
  view.size = static_cast<size_t>(PyArray_SIZE(a));
  return view;
}
}  // namespace

ArrayView<float> F32Vector::convert(PyObject* v, const char* name) {
  return array_view<float>(v, name, NPY_FLOAT32, "float32");
}
ArrayView<double> F64Vector::convert(PyObject* v, const char* name) {
  return array_view<double>(v, name, NPY_FLOAT64, "float64");
}

F64Matrix::type F64Matrix::convert(PyObject* v, const char* name) {
  if (!PyArray_Check(v)) argument_error(name, "'" + type_name(v) + "' object cannot be converted to 'PyArray<T, D>'");
  auto* a = reinterpret_cast<PyArrayObject*>(v);
  // The type number is the same for both byte orders, so swapped data needs its own test.
  if (PyArray_TYPE(a) != NPY_FLOAT64 || PyArray_NDIM(a) != 2 || !PyArray_ISNOTSWAPPED(a))
    argument_error(name, fmt::format("expected a 2-D float64 array, got a {}-D array of dtype {}",
                                     PyArray_NDIM(a), dtype_name(a)));
  type m;
  m.array = a;
  // When true, element (r, c) is data[r * cols + c]: with 3 columns, (1, 2) is data[5]. A
  // transposed array with several rows and columns gives false.
  m.contiguous = PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a);
  m.data = static_cast<const double*>(PyArray_DATA(a));
  m.rows = static_cast<size_t>(PyArray_DIM(a, 0));
  m.cols = static_cast<size_t>(PyArray_DIM(a, 1));
  return m;
}

Ref str(std::string_view utf8) {
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  return check(s);
}

// As Python gives paths back (os.fsdecode): bytes that are not UTF-8 become lone surrogates, which
// the path kind encodes back to the same bytes, so a returned path opens what it names.
Ref to_py(const std::filesystem::path& v) {
  const std::string& bytes = v.native();
  return check(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace kit
