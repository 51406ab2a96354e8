// The part of the ONNX Runtime C API that the engine calls, declared here because the runtime is
// loaded at run time (dlopen) and no header of it is installed. Everything below is binary
// interface: the one exported entry point, the layout of OrtApiBase, the slot index of each entry
// of the OrtApi function table (slots of the frozen version-1 block, so the same at every API
// version we ask for), their C signatures and the enum values they take.
//
// Ownership: every entry returning OrtStatus* returns null on success; a non-null status belongs
// to the caller and is released once (ReleaseStatus). Names from SessionGetInput/OutputName are
// freed with AllocatorFree on the default allocator. A tensor made over a caller's buffer does not
// copy or free it; output values of Run belong to the caller (ReleaseValue).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vonel::ml::ort {

// The C API version requested: the version of the 1.22 runtime, the oldest we accept.
inline constexpr uint32_t kApiVersion = 22;
inline constexpr int kMinMajor = 1;
inline constexpr int kMinMinor = 22;

extern "C" {
struct OrtApi;
struct OrtEnv;
struct OrtStatus;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();
}

inline constexpr const char* kGetApiBaseSymbol = "OrtGetApiBase";

// Enums cross as 32-bit ints.
enum TensorElementType : int32_t { kFloat = 1, kInt64 = 7 };
inline constexpr int32_t kLoggingWarning = 2;
inline constexpr int32_t kLoggingError = 3;
inline constexpr int32_t kArenaAllocator = 1;
inline constexpr int32_t kMemTypeDefault = 0;

// One entry of the function table: its slot and its C signature.
template <size_t Slot, class Fn>
struct Entry {
  static constexpr size_t slot = Slot;
  using type = Fn;
};

extern "C" {
using GetErrorMessageFn = const char* (*)(const OrtStatus*);
using CreateEnvFn = OrtStatus* (*)(int32_t, const char*, OrtEnv**);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*,
                                       OrtSession**);
using RunFn = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                             const OrtValue* const*, size_t, const char* const*, size_t,
                             OrtValue**);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions**);
using SetIntraOpNumThreadsFn = OrtStatus* (*)(OrtSessionOptions*, int);
using SessionGetCountFn = OrtStatus* (*)(const OrtSession*, size_t*);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CreateTensorWithDataFn = OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t,
                                              const int64_t*, size_t, int32_t, OrtValue**);
using IsTensorFn = OrtStatus* (*)(const OrtValue*, int*);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue*, void**);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int32_t*);
using GetDimensionsCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*);
using GetDimensionsFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
using GetTensorShapeElementCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(int32_t, int32_t, OrtMemoryInfo**);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator*, void*);
using GetAllocatorWithDefaultOptionsFn = OrtStatus* (*)(OrtAllocator**);
using ReleaseStatusFn = void (*)(OrtStatus*);
using ReleaseMemoryInfoFn = void (*)(OrtMemoryInfo*);
using ReleaseSessionFn = void (*)(OrtSession*);
using ReleaseValueFn = void (*)(OrtValue*);
using ReleaseTensorTypeAndShapeInfoFn = void (*)(OrtTensorTypeAndShapeInfo*);
using ReleaseSessionOptionsFn = void (*)(OrtSessionOptions*);
}

using GetErrorMessage = Entry<2, GetErrorMessageFn>;
using CreateEnv = Entry<3, CreateEnvFn>;
using CreateSession = Entry<7, CreateSessionFn>;
using Run = Entry<9, RunFn>;
using CreateSessionOptions = Entry<10, CreateSessionOptionsFn>;
using SetIntraOpNumThreads = Entry<24, SetIntraOpNumThreadsFn>;
using SessionGetInputCount = Entry<30, SessionGetCountFn>;
using SessionGetOutputCount = Entry<31, SessionGetCountFn>;
using SessionGetInputName = Entry<36, SessionGetNameFn>;
using SessionGetOutputName = Entry<37, SessionGetNameFn>;
using CreateTensorWithDataAsOrtValue = Entry<49, CreateTensorWithDataFn>;
using IsTensor = Entry<50, IsTensorFn>;
using GetTensorMutableData = Entry<51, GetTensorMutableDataFn>;
using GetTensorElementType = Entry<60, GetTensorElementTypeFn>;
using GetDimensionsCount = Entry<61, GetDimensionsCountFn>;
using GetDimensions = Entry<62, GetDimensionsFn>;
using GetTensorShapeElementCount = Entry<64, GetTensorShapeElementCountFn>;
using GetTensorTypeAndShape = Entry<65, GetTensorTypeAndShapeFn>;
using CreateCpuMemoryInfo = Entry<69, CreateCpuMemoryInfoFn>;
using AllocatorFree = Entry<76, AllocatorFreeFn>;
using GetAllocatorWithDefaultOptions = Entry<78, GetAllocatorWithDefaultOptionsFn>;
using ReleaseStatus = Entry<93, ReleaseStatusFn>;
using ReleaseMemoryInfo = Entry<94, ReleaseMemoryInfoFn>;
using ReleaseSession = Entry<95, ReleaseSessionFn>;
using ReleaseValue = Entry<96, ReleaseValueFn>;
using ReleaseTensorTypeAndShapeInfo = Entry<99, ReleaseTensorTypeAndShapeInfoFn>;
using ReleaseSessionOptions = Entry<100, ReleaseSessionOptionsFn>;

// The table entry E of `api`, as its function type.
template <class E>
typename E::type get(const OrtApi* api) {
  return reinterpret_cast<const typename E::type*>(api)[E::slot];
}

}  // namespace vonel::ml::ort
