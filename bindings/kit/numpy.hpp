// NumPy's C API for every binding source. One translation unit (numpy.cpp) owns the API table.
#pragma once

#include "kit/python.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL vonel_ARRAY_API
#ifndef VONEL_NUMPY_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kit::np {

// Loads NumPy's C API (module start-up).
void init();

// New C-ordered arrays that own their memory; `data` points at the first element.
template <class T>
struct NewArray {
  Ref array;
  T* data;
};
NewArray<float> empty_f32(std::initializer_list<npy_intp> dims);
NewArray<double> empty_f64(std::initializer_list<npy_intp> dims);
NewArray<std::complex<float>> empty_c64(std::initializer_list<npy_intp> dims);

// A new 1-D array holding a copy of the values.
Ref vector_f32(std::span<const float> values);
Ref vector_f64(std::span<const double> values);
// A new array that takes over the vector's buffer (no copy), with the given C-ordered shape.
Ref adopt_f32(std::vector<float>&& values, std::initializer_list<npy_intp> dims);
Ref adopt_f64(std::vector<double>&& values, std::initializer_list<npy_intp> dims);
// A new array over values that `owner` keeps alive (no copy): the array holds the owner until
// NumPy releases it.
Ref adopt_shared_f64(std::shared_ptr<const double> owner, std::initializer_list<npy_intp> dims);

}  // namespace kit::np
