// Argument kinds (Python value -> engine value) and result conversions (engine value -> Python).
//
// A kind is a type with `using type = ...;`, `static type convert(PyObject* value, const char*
// name)` and `static std::string annotation()` (its type as the stubs write it); a failed
// conversion raises TypeError "argument '{name}': <reason>" (other exceptions of the conversion,
// OverflowError say, pass unchanged). A body lists its parameters' kinds in its argument type
// kit::ArgsOf<...> (see function.hpp).
#pragma once

#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "kit/errors.hpp"
#include "kit/numpy.hpp"

namespace kit {

// TypeError "argument '{name}': {reason}".
[[noreturn]] void argument_error(const char* name, const std::string& reason);
// Python's own name of the value's type, e.g. "float".
std::string type_name(PyObject* value);

// Signed 64-bit integer: an int or any object with __index__.
struct Id {
  static std::string annotation() { return "int"; }
  using type = int64_t;
  static int64_t convert(PyObject* v, const char* name);
};
// Unsigned 64-bit integer (negative or too large: OverflowError).
struct Size {
  static std::string annotation() { return "int"; }
  using type = uint64_t;
  static uint64_t convert(PyObject* v, const char* name);
};
// Unsigned 32-bit integer.
struct Rate {
  static std::string annotation() { return "int"; }
  using type = uint32_t;
  static uint32_t convert(PyObject* v, const char* name);
};
// Unsigned 16-bit integer.
struct U16 {
  static std::string annotation() { return "int"; }
  using type = uint16_t;
  static uint16_t convert(PyObject* v, const char* name);
};
// Signed 32-bit integer.
struct Int32 {
  static std::string annotation() { return "int"; }
  using type = int32_t;
  static int32_t convert(PyObject* v, const char* name);
};
// Analysis float: float, int, or anything with __float__/__index__, narrowed to 32 bits.
struct F32 {
  static std::string annotation() { return "float"; }
  using type = float;
  static float convert(PyObject* v, const char* name);
};
// A 64-bit float (times in seconds, calibration values...).
struct F64 {
  static std::string annotation() { return "float"; }
  using type = double;
  static double convert(PyObject* v, const char* name);
};
// A str (or subclass), as UTF-8.
struct Text {
  static std::string annotation() { return "str"; }
  using type = std::string;
  static std::string convert(PyObject* v, const char* name);
};
// A str or an os.PathLike whose fspath is a str; bytes refused, an embedded NUL too (ValueError).
struct Path {
  static std::string annotation() { return "_PathLike"; }
  using type = std::filesystem::path;
  static std::filesystem::path convert(PyObject* v, const char* name);
};
// True or False, or a NumPy bool scalar; nothing else (not an int).
struct Bool {
  static std::string annotation() { return "bool | np.bool_"; }
  using type = bool;
  static bool convert(PyObject* v, const char* name);
};
// Any Python object, borrowed for the call.
struct Object {
  static std::string annotation() { return "object"; }
  using type = PyObject*;
  static PyObject* convert(PyObject* v, const char*) { return v; }
};

// None (absent) or a value of kind K.
template <class K>
struct Opt {
  static std::string annotation() { return K::annotation() + " | None"; }
  using type = std::optional<typename K::type>;
  static type convert(PyObject* v, const char* name) {
    if (v == Py_None) return std::nullopt;
    return K::convert(v, name);
  }
};

// Any sequence but a str. Iterables that are not sequences (sets, dicts, generators) are
// refused: they have no order of their own to keep.
void check_list(PyObject* v, const char* name);
template <class K>
struct List {
  static std::string annotation() { return "Sequence[" + K::annotation() + "]"; }
  using type = std::vector<typename K::type>;
  static type convert(PyObject* v, const char* name) {
    check_list(v, name);
    Ref seq(PySequence_Fast(v, ""));
    if (!seq) throw PyErrorSet{};
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    type out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(K::convert(PySequence_Fast_GET_ITEM(seq.get(), i), name));
    return out;
  }
};

// A tuple of exactly sizeof...(Ks) items, each of its kind.
void check_tuple(PyObject* v, const char* name, Py_ssize_t n);
template <class... Ks>
struct Tuple {
  static std::string annotation() {
    std::string items;
    ((items += (items.empty() ? "" : ", ") + Ks::annotation()), ...);
    return "tuple[" + items + "]";
  }
  using type = std::tuple<typename Ks::type...>;
  static type convert(PyObject* v, const char* name) {
    check_tuple(v, name, sizeof...(Ks));
    return convert_items(v, name, std::index_sequence_for<Ks...>{});
  }

 private:
  template <size_t... I>
  static type convert_items(PyObject* v, const char* name, std::index_sequence<I...>) {
    return type{Ks::convert(PyTuple_GET_ITEM(v, I), name)...};
  }
};

// A 1-D NumPy array of an exact dtype, read in place; never cast or copied.
template <class T>
struct ArrayView {
  PyArrayObject* array = nullptr;  // borrowed for the call
  bool contiguous = false;         // C-contiguous and aligned
  const T* data = nullptr;
  size_t size = 0;
  std::span<const T> span() const { return {data, size}; }
};
// The array layer's reason for a layout it refuses.
inline constexpr const char* kNotContiguous =
    "The given array is not contiguous or is misaligned.";
struct F32Vector {
  static std::string annotation() { return "npt.NDArray[np.float32]"; }
  using type = ArrayView<float>;
  static type convert(PyObject* v, const char* name);
};
struct F64Vector {
  static std::string annotation() { return "npt.NDArray[np.float64]"; }
  using type = ArrayView<double>;
  static type convert(PyObject* v, const char* name);
};
// A 2-D float64 array (frames x dims), read in place.
struct F64Matrix {
  static std::string annotation() { return "npt.NDArray[np.float64]"; }
  struct type {
    PyArrayObject* array = nullptr;
    bool contiguous = false;
    const double* data = nullptr;
    size_t rows = 0, cols = 0;
  };
  static type convert(PyObject* v, const char* name);
};

// ---- results ---------------------------------------------------------------------------------

// Builds a str from UTF-8 (invalid sequences become U+FFFD).
Ref str(std::string_view utf8);

inline Ref to_py(Ref r) { return r; }
inline Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref to_py(int64_t v) { return check(PyLong_FromLongLong(v)); }
inline Ref to_py(int32_t v) { return check(PyLong_FromLong(v)); }
inline Ref to_py(uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
inline Ref to_py(uint32_t v) { return check(PyLong_FromUnsignedLong(v)); }
inline Ref to_py(uint16_t v) { return check(PyLong_FromUnsignedLong(v)); }
inline Ref to_py(double v) { return check(PyFloat_FromDouble(v)); }
inline Ref to_py(float v) { return check(PyFloat_FromDouble(static_cast<double>(v))); }
inline Ref to_py(const std::string& v) { return str(v); }
inline Ref to_py(const char* v) { return str(v); }
Ref to_py(const std::filesystem::path& v);
template <class T>
Ref to_py(const std::optional<T>& v) {
  if (!v) return Ref::borrow(Py_None);
  return to_py(*v);
}
inline Ref to_py(std::nullopt_t) { return Ref::borrow(Py_None); }
inline Ref none() { return Ref::borrow(Py_None); }
// Lists of numbers become arrays (see numpy.hpp); lists of anything else become Python lists.
inline Ref to_py(const std::vector<float>& v) { return np::vector_f32(v); }
inline Ref to_py(const std::vector<double>& v) { return np::vector_f64(v); }
template <class T>
Ref to_list(const std::vector<T>& items) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(items[i]).release());
  return list;
}
inline Ref to_py(const std::vector<std::string>& v) { return to_list(v); }
inline Ref to_py(const std::vector<int64_t>& v) { return to_list(v); }
template <class... Ts>
Ref tuple(Ts&&... items) {
  Ref parts[] = {to_py(std::forward<Ts>(items))...};
  Ref t = check(PyTuple_New(sizeof...(Ts)));
  for (size_t i = 0; i < sizeof...(Ts); ++i) PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), parts[i].release());
  return t;
}

// ---- annotations of results -------------------------------------------------------------------

// The Python name of the class that holds values of type `t` (kit::Class<T>); a logic_error when
// no class does (defined in class.cpp).
std::string class_name_of(const std::type_info& t);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The type, as the stubs write it, of the Python value that a result of type T becomes.
template <class T>
std::string annotation_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<U>) {
    return "None";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<U>) {
    return "int";
  } else if constexpr (std::is_floating_point_v<U>) {
    return "float";
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, const char*> ||
                       std::is_same_v<U, std::filesystem::path>) {
    return "str";
  } else if constexpr (is_optional<U>::value) {
    return annotation_of<typename U::value_type>() + " | None";
  } else if constexpr (std::is_same_v<U, std::vector<float>>) {
    return "npt.NDArray[np.float32]";
  } else if constexpr (std::is_same_v<U, std::vector<double>>) {
    return "npt.NDArray[np.float64]";
  } else if constexpr (is_vector<U>::value) {
    return "list[" + annotation_of<typename U::value_type>() + "]";
  } else {
    return class_name_of(typeid(U));
  }
}

}  // namespace kit
