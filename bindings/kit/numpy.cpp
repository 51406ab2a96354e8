/*
 * Builds NumPy arrays for the bindings in two ways: fresh arrays filled by copying, and arrays
 * laid over C++ memory that a capsule, set as their base, frees later. init() has to succeed
 * before the other functions run, because they call through the API table it loads. The macro must
 * precede the include, since it keeps NO_IMPORT_ARRAY undefined here.
 */
#define VONEL_NUMPY_OWNER
#include "kit/numpy.hpp"

#include <cstring>

namespace kit::np {

namespace {

// import_array1 is a macro that returns its argument from the enclosing function on failure, so it
// needs one returning int.
int init_impl() {
  import_array1(-1);
  return 0;
}

template <class T>
NewArray<T> empty(int typenum, std::initializer_list<npy_intp> dims) {
  std::vector<npy_intp> d(dims);
  PyObject* a = PyArray_SimpleNew(static_cast<int>(d.size()), d.data(), typenum);
  Ref r = check(a);
  return {std::move(r), static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)))};
}

template <class T>
void free_vector(PyObject* capsule) {
  // The name has to equal the one given to PyCapsule_New, or the lookup yields null and the vector
  // leaks.
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "vonel.buffer"));
}

template <class T>
Ref adopt(std::vector<T>&& values, int typenum, std::initializer_list<npy_intp> dims) {
  auto* owned = new std::vector<T>(std::move(values));
  Ref capsule(PyCapsule_New(owned, "vonel.buffer", free_vector<T>));
  if (!capsule) {
    delete owned;
    throw PyErrorSet{};
  }
  std::vector<npy_intp> d(dims);
  void* data = owned->empty() ? nullptr : owned->data();
  // With no strides given, NumPy derives C order from dims, whose product must equal the value
  // count: 6 values fit {2, 3}. If this throws, the capsule's destructor frees the vector.
  Ref arr = check(PyArray_New(&PyArray_Type, static_cast<int>(d.size()), d.data(), typenum,
                              nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr));
  if (!data) return arr;  // zero-size: NumPy allocated its own (empty) buffer
  // The call steals the capsule reference even when it fails, hence release().
  check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()));
  return arr;
}

}  // namespace

void init() {
  if (init_impl() < 0) throw PyErrorSet{};
}

NewArray<float> empty_f32(std::initializer_list<npy_intp> dims) { return empty<float>(NPY_FLOAT32, dims); }
NewArray<double> empty_f64(std::initializer_list<npy_intp> dims) { return empty<double>(NPY_FLOAT64, dims); }
NewArray<std::complex<float>> empty_c64(std::initializer_list<npy_intp> dims) {
  return empty<std::complex<float>>(NPY_COMPLEX64, dims);
}

Ref vector_f32(std::span<const float> v) {
  auto a = empty_f32({static_cast<npy_intp>(v.size())});
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!v.empty()) std::memcpy(a.data, v.data(), v.size_bytes());
  return std::move(a.array);
}
Ref vector_f64(std::span<const double> v) {
  auto a = empty_f64({static_cast<npy_intp>(v.size())});
  if (!v.empty()) std::memcpy(a.data, v.data(), v.size_bytes());
  return std::move(a.array);
}
Ref adopt_f32(std::vector<float>&& v, std::initializer_list<npy_intp> dims) {
  return adopt(std::move(v), NPY_FLOAT32, dims);
}
Ref adopt_f64(std::vector<double>&& v, std::initializer_list<npy_intp> dims) {
  return adopt(std::move(v), NPY_FLOAT64, dims);
}

namespace {
void free_shared(PyObject* capsule) {
  delete static_cast<std::shared_ptr<const double>*>(PyCapsule_GetPointer(capsule, "vonel.buffer"));
}
}  // namespace

Ref adopt_shared_f64(std::shared_ptr<const double> owner, std::initializer_list<npy_intp> dims) {
  // The values are this array's alone from here on, so NumPy may let the caller write them.
  void* data = const_cast<double*>(owner.get());
  // The data pointer is read before this move, which leaves owner empty.
  auto* held = new std::shared_ptr<const double>(std::move(owner));
  Ref capsule(PyCapsule_New(held, "vonel.buffer", free_shared));
  if (!capsule) {
    delete held;
    throw PyErrorSet{};
  }
  std::vector<npy_intp> d(dims);
  Ref arr = check(PyArray_New(&PyArray_Type, static_cast<int>(d.size()), d.data(), NPY_FLOAT64, nullptr,
                              data, 0, NPY_ARRAY_CARRAY, nullptr));
  check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()));
  return arr;
}

}  // namespace kit::np
