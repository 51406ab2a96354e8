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

// The kind that converts a Python value to the engine parameter type T.
template <class T>
struct KindOf;
template <class T>
  requires(!std::is_same_v<T, std::remove_cvref_t<T>>)
struct KindOf<T> : KindOf<std::remove_cvref_t<T>> {};
template <>
struct KindOf<int64_t> {
  using type = Id;
};
template <>
struct KindOf<uint64_t> {
  using type = Size;
};
template <>
struct KindOf<uint32_t> {
  using type = Rate;
};
template <>
struct KindOf<int32_t> {
  using type = Int32;
};
template <>
struct KindOf<double> {
  using type = F64;
};
template <>
struct KindOf<float> {
  using type = F32;
};
template <>
struct KindOf<bool> {
  using type = Bool;
};
template <>
struct KindOf<std::string> {
  using type = Text;
};
template <>
struct KindOf<std::string_view> {
  using type = Text;
};
template <>
struct KindOf<std::filesystem::path> {
  using type = Path;
};
template <class T>
struct KindOf<std::optional<T>> {
  using type = Opt<typename KindOf<T>::type>;
};
template <class T>
struct KindOf<std::vector<T>> {
  using type = List<typename KindOf<T>::type>;
};
template <class T>
using kind_of = typename KindOf<T>::type;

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

