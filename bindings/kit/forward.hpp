// Declarations that only forward: the argument kinds follow from the engine function's parameter
// types and the result is converted by its type, so a method that takes its arguments in the
// engine's order is one line:
//
//   KIT_FORWARD_PROJECT(import_textgrid, vonel::io::import_textgrid, "(path, bundle_id)", "doc");
//
// (bindings_project.hpp: a Project method forwarding to `io::import_textgrid(Project&, path,
// bundle_id)` or to a member function of corpus::Project). Forward<&fn> gives the body's argument
// list, the call and the result type that the stubs print. A method whose Python parameters come
// in another order, or that converts more than this, keeps its body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kit/class.hpp"
#include "kit/function.hpp"

namespace kit {

// The kind that converts a Python value to the engine parameter type T: kind_of<T>, looked up
// through the declarations below (never called; the tag lets a nested type find them all).
struct KindTag {};
Id kind_for(KindTag, int64_t*);
Size kind_for(KindTag, uint64_t*);
Rate kind_for(KindTag, uint32_t*);
Int32 kind_for(KindTag, int32_t*);
F64 kind_for(KindTag, double*);
F32 kind_for(KindTag, float*);
Bool kind_for(KindTag, bool*);
Text kind_for(KindTag, std::string*);
Text kind_for(KindTag, std::string_view*);
Path kind_for(KindTag, std::filesystem::path*);
template <class T>
auto kind_for(KindTag t, std::optional<T>*) -> Opt<decltype(kind_for(t, static_cast<T*>(nullptr)))>;
template <class T>
auto kind_for(KindTag t, std::vector<T>*) -> List<decltype(kind_for(t, static_cast<T*>(nullptr)))>;
template <class T>
using kind_of = decltype(kind_for(KindTag{}, static_cast<std::remove_cvref_t<T>*>(nullptr)));

// The Python value of a result: by to_py where there is one, else an instance (or a list of
// instances) of the class that holds its type.
template <class R>
Ref result_to_py(R&& r) {
  using U = std::remove_cvref_t<R>;
  if constexpr (requires { to_py(r); }) {
    return to_py(r);
  } else if constexpr (is_vector<U>::value) {
    if constexpr (requires { to_py(r.front()); })
      return to_list(r);
    else
      return Class<typename U::value_type>::wrap_all(std::forward<R>(r));
  } else {
    return Class<U>::wrap(std::forward<R>(r));
  }
}

// The parts of a forwarded engine function `F`: its receiver type C (the first parameter of a free
// function, the class of a member function), its Python-side parameters Ps and its result R.
template <auto F, class R, class C, class... Ps>
struct ForwardOf {
  using Args = ArgsOf<kind_of<Ps>...>;
  static std::string result() { return annotation_of<R>(); }
  // Converts the arguments, calls F on the receiver and converts the result.
  static PyObject* call(C& receiver, Args& a) {
    return std::apply(
        [&](auto&&... v) -> PyObject* {
          if constexpr (std::is_void_v<R>) {
            std::invoke(F, receiver, std::forward<decltype(v)>(v)...);
            Py_RETURN_NONE;
          } else {
            return result_to_py(std::invoke(F, receiver, std::forward<decltype(v)>(v)...)).release();
          }
        },
        a.take());
  }
};
template <auto F>
struct Forward;
template <class R, class C, class... Ps, R (*F)(C&, Ps...)>
struct Forward<F> : ForwardOf<F, R, C, Ps...> {};
template <class R, class C, class... Ps, R (C::*F)(Ps...)>
struct Forward<F> : ForwardOf<F, R, C, Ps...> {};
template <class R, class C, class... Ps, R (C::*F)(Ps...) const>
struct Forward<F> : ForwardOf<F, R, const C, Ps...> {};

}  // namespace kit

