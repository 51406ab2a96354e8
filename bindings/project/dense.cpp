// Dense tiers: the Project methods that write, read and locate
// a dense tier's Parquet sidecar. Arrays come in as float64 NumPy arrays read in place, never cast;
// results are new arrays that own their data.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/derived_signal.hpp"
#include "kit/convert.hpp"
#include "kit/function.hpp"
#include "storage/dense_tier.hpp"

using vonel::corpus::DerivedSignal;
namespace storage = vonel::storage;

namespace {

// These methods carry dense-tier samples between NumPy and the storage functions, which own the
// sidecar file and its derived-signal row. The writers pass a view of the caller's array: the 1-D
// one needs contiguous memory, the 2-D one hands its strides on. The readers get an owned buffer
// and give it to a new array without copying it by hand. Categorical labels are text, so they are
// forwarded as lists. A tier must exist before it is written, and its derived_signal and
// dense_path answer None until then.
PyObject* write_continuous_numeric(kit::ArgsOf<kit::Id, kit::F64Vector, kit::F64>& a) {
  auto project = bindings::use_project(a);
  auto [tier_id, samples, sample_rate_hz] = a.take();
  // span() describes one unbroken run of doubles and has no room for a stride. A slice such as
  // a[::2] steps 16 bytes between elements instead of 8, so reading it as a span would pick up the
  // skipped samples; it is refused here, before storage is called.
  if (!samples.contiguous)
    kit::raise(PyExc_ValueError, fmt::format("samples must be contiguous: {}", kit::kNotContiguous));
  return kit::to_py(storage::write_continuous_numeric(*project, tier_id, samples.span(), sample_rate_hz))
      .release();
}
KIT_METHOD(Project, write_continuous_numeric, "(tier_id, samples, sample_rate_hz) -> int",
           "Writes a continuous_numeric tier's samples to its Parquet sidecar and returns the id of "
           "the new derived-signal row.\n\n"
           "`samples` is a 1-D, contiguous float64 NumPy array (nothing is cast). A tier is written "
           "once: a second write is refused, as are an empty array and a rate that is not a positive "
           "finite number.");

PyObject* read_continuous_numeric(kit::ArgsOf<kit::Id>& a) {
  auto project = bindings::use_project(a);
  auto [tier_id] = a.take();
  std::vector<double> samples = storage::read_continuous_numeric(*project, tier_id);
  // The length is taken before the vector is moved into the array on the next line, because a
  // moved-from vector no longer has a size to rely on.
  const auto n = static_cast<npy_intp>(samples.size());
  return kit::np::adopt_f64(std::move(samples), {n}).release();
}
KIT_METHOD(Project, read_continuous_numeric, "(tier_id) -> npt.NDArray[np.float64]",
           "A continuous_numeric tier's samples, as a new 1-D float64 array.");

PyObject* write_continuous_vector(kit::ArgsOf<kit::Id, kit::F64Matrix, kit::F64>& a) {
  auto project = bindings::use_project(a);
  auto [tier_id, frames, sample_rate_hz] = a.take();
  // NumPy strides are counted in bytes, not elements, which is why the view below starts from a
  // std::byte pointer. Element (r, c) lies at r * strides[0] + c * strides[1]. A row-major 100 x 3
  // float64 array has strides 24 and 8; its transpose, 3 x 100 over the same memory, has 8 and 24.
  // The view borrows the memory, so the array must outlive the call.
  const npy_intp* strides = PyArray_STRIDES(frames.array);
  const storage::dense::MatrixView view{reinterpret_cast<const std::byte*>(frames.data), frames.rows,
                                        frames.cols, strides[0], strides[1]};
  return kit::to_py(storage::write_continuous_vector(*project, tier_id, view, sample_rate_hz)).release();
}
KIT_METHOD(Project, write_continuous_vector, "(tier_id, frames, sample_rate_hz) -> int",
           "Writes a continuous_vector tier's frames to its Parquet sidecar and returns the id of "
           "the new derived-signal row.\n\n"
           "`frames` is a 2-D float64 NumPy array of shape (n_frames, n_dims) in any memory layout; "
           "transposed and strided views are stored by their logical rows. A tier is written once: "
           "a second write is refused, as are an array with no frames or no dimensions and a rate "
           "that is not a positive finite number.");

PyObject* read_continuous_vector(kit::ArgsOf<kit::Id>& a) {
  auto project = bindings::use_project(a);
  auto [tier_id] = a.take();
  storage::dense::Matrix m = storage::read_continuous_vector(*project, tier_id);
  // Only the data member is moved out; rows and cols are separate members and can still be read
  // for the shape. Their order, rows first, gives (n_frames, n_dims).
  return kit::np::adopt_shared_f64(std::move(m.data),
                                   {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)})
      .release();
}
KIT_METHOD(Project, read_continuous_vector, "(tier_id) -> npt.NDArray[np.float64]",
           "A continuous_vector tier's frames, as a new 2-D float64 array (n_frames, n_dims).");

KIT_FORWARD_PROJECT(write_categorical_sampled, vonel::storage::write_categorical_sampled, "(tier_id, labels, sample_rate_hz)",
                    "Writes a categorical_sampled tier's labels (one str per frame, empty texts allowed) to "
                    "its Parquet sidecar and returns the id of the new derived-signal row.\n\n"
                    "A tier is written once: a second write is refused, as are an empty list and a rate that "
                    "is not a positive finite number.");

KIT_FORWARD_PROJECT(read_categorical_sampled, storage::read_categorical_sampled, "(tier_id)",
                    "A categorical_sampled tier's labels, as a new list of str.");

// None does not tell its three causes apart. A caller who must know whether the tier exists can
// ask get_tier, which raises for an unknown id.
KIT_FORWARD_PROJECT(derived_signal, vonel::storage::derived_signal, "(tier_id)",
                    "The DerivedSignal row that registers the tier's sidecar, or None when the tier has none "
                    "(never written, a sparse tier, or an id that names no tier).");

// A project opened as "proj" yields a path beginning with "proj", so it holds only while the
// working directory stays the same.
KIT_FORWARD_PROJECT(dense_path, storage::dense_path, "(tier_id)",
                    "The sidecar's path, the project root joined with the row's relative path (absolute only "
                    "when the project was opened by an absolute path), or None when the tier has no sidecar "
                    "row. Whether the file exists is not checked.");

}  // namespace
