// Declarations that only forward: the argument kinds follow from the engine function's parameter
// types and the result is converted by its type, so a function or method that takes its arguments
// in the engine's order is one line:
//
//   KIT_FORWARD_PROJECT(import_textgrid, vonel::io::import_textgrid, "(path, bundle_id)", "doc");
//
// (bindings_project.hpp: a Project method forwarding to `io::import_textgrid(Project&, path,
// bundle_id)` or to a member function of corpus::Project). A module function forwards with
// KIT_FORWARD(module, name, engine_fn, "(...)", "doc"). When the engine function's last
// parameter is a record (a parameter record, the spec of a new row), the declaration lists the
// fields that the Python arguments after the engine function's own fill, in their Python order:
//
//   KIT_FORWARD_FILL(native, hnr, clinical::hnr, "(audio, *, pitch_floor_hz={}, hop_seconds={})",
//                    "doc", HnrParams, pitch_floor_hz, hop_seconds);
//
// Each "{}" of the list prints the default of its field from a value-initialised record (see
// kit::params), so the defaults stay the engine's. A parameter of a type that a kit::Class holds
// takes an instance of that class (where a kind_for declaration says so); a result of such a type (a list of them, an optional one) is
// wrapped in it. A method whose Python parameters come in another order, or that converts more
// than this, keeps its body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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
template <class T>
  requires(std::is_same_v<T, size_t> && !std::is_same_v<size_t, uint64_t>)
Size kind_for(KindTag, T*);  // where size_t is another type than uint64_t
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
auto kind_for(KindTag t, std::span<const T>*) -> List<decltype(kind_for(t, static_cast<T*>(nullptr)))>;
// A type that a kit::Class holds is declared beside its class, taken as an instance of it (read
// in place): `kit::Class<Audio>::Kind kind_for(kit::KindTag, Audio*);` (bindings_audio.hpp).
template <class T>
using kind_of = decltype(kind_for(KindTag{}, static_cast<std::remove_cvref_t<T>*>(nullptr)));


// The engine function's parameter of type P from the converted value: a class instance is passed
// by reference.
template <class P, class V>
decltype(auto) pass(V&& v) {
  if constexpr (std::is_pointer_v<std::remove_cvref_t<V>> && !std::is_pointer_v<std::remove_cvref_t<P>>)
    return *v;
  else
    return std::forward<V>(v);
}

// The Python value of a result: by to_py where there is one, else an instance (or a list of
// instances, or None for an absent optional) of the class that holds its type.
template <class R>
Ref result_to_py(R&& r) {
  using U = std::remove_cvref_t<R>;
  if constexpr (is_optional<U>::value) {
    return r ? result_to_py(*std::forward<R>(r)) : none();
  } else if constexpr (requires { to_py(r); }) {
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

// The record fields that a forwarding declaration fills, in the order of their Python parameters.
template <auto... Ms>
struct Fields {
  using Record = std::common_type_t<decltype(class_of(Ms))...>;
  using Kinds = std::tuple<kind_of<decltype(member_of(Ms))>...>;
  static constexpr size_t count = sizeof...(Ms);
  template <class... Vs>
  static Record make(Vs&&... v) {
    Record r{};
    ((r.*Ms = std::forward<Vs>(v)), ...);
    return r;
  }
  // The parameter list with each "{}" replaced by the default of the next field that has one.
  static std::string params(std::string_view text) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    const Record r{};
    std::vector<DefaultText> defaults;
    (add_default(defaults, r.*Ms), ...);
    return params_text(text, defaults);
  }

 private:
  template <class M>
  static void add_default(std::vector<DefaultText>& out, const M& v) {
    if constexpr (std::is_constructible_v<DefaultText, const M&>) out.emplace_back(v);
  }
};
struct NoFields {
  using Kinds = std::tuple<>;
  static constexpr size_t count = 0;
  static std::string params(std::string_view text) { return std::string(text); }
};

// ArgsOf over the kinds of two tuples, in order.
template <class T, class U>
struct concat;
template <class... Ts, class... Us>
struct concat<std::tuple<Ts...>, std::tuple<Us...>> {
  using args = ArgsOf<Ts..., Us...>;
};

// The parts of a forwarded engine function `F`: its receiver type C (the first parameter of a
// free function, the class of a member function; void for a module function), its Python-side
// parameters Ps (the last one filled by Fs when Fs has fields) and its result R.
template <auto F, class Fs, class R, class C, class... Ps>
struct ForwardOf {
  static constexpr size_t n_own = sizeof...(Ps) - (Fs::count ? 1 : 0);
  using Own = decltype([]<size_t... I>(std::index_sequence<I...>) {
    return std::tuple<kind_of<std::tuple_element_t<I, std::tuple<Ps...>>>...>{};
  }(std::make_index_sequence<n_own>{}));
  using Args = typename concat<Own, typename Fs::Kinds>::args;
  static std::string result() { return annotation_of<R>(); }
  static std::string params(std::string_view text) { return Fs::params(text); }

  // Converts the arguments, calls F (on the receiver, if any) and converts the result.
  template <class... Receiver>
  static PyObject* call(Args& a, Receiver&... receiver) {
    auto values = a.take();
    return [&]<size_t... I, size_t... J>(std::index_sequence<I...>, std::index_sequence<J...>) -> PyObject* {
      auto invoke = [&]() -> decltype(auto) {
        if constexpr (Fs::count)
          return std::invoke(F, receiver..., pass<std::tuple_element_t<I, std::tuple<Ps...>>>(std::get<I>(values))...,
                             Fs::make(std::move(std::get<n_own + J>(values))...));
        else
          return std::invoke(F, receiver..., pass<std::tuple_element_t<I, std::tuple<Ps...>>>(std::get<I>(values))...);
      };
      if constexpr (std::is_void_v<R>) {
        invoke();
        Py_RETURN_NONE;
      } else {
        return result_to_py(invoke()).release();
      }
    }(std::make_index_sequence<n_own>{}, std::make_index_sequence<Fs::count>{});
  }
};
template <auto F, class Fs = NoFields>
struct Forward;
template <class R, class C, class... Ps, R (*F)(C&, Ps...), class Fs>
struct Forward<F, Fs> : ForwardOf<F, Fs, R, C, Ps...> {};
template <class R, class C, class... Ps, R (C::*F)(Ps...), class Fs>
struct Forward<F, Fs> : ForwardOf<F, Fs, R, C, Ps...> {};
template <class R, class C, class... Ps, R (C::*F)(Ps...) const, class Fs>
struct Forward<F, Fs> : ForwardOf<F, Fs, R, const C, Ps...> {};

// A module function: no receiver, every parameter from Python.
template <auto F, class Fs = NoFields>
struct ForwardFree;
template <class R, class... Ps, R (*F)(Ps...), class Fs>
struct ForwardFree<F, Fs> : ForwardOf<F, Fs, R, void, Ps...> {};

}  // namespace kit


// A module function that forwards to `fn`; KIT_FORWARD_FILL: its last parameter, a record, filled
// from the fields named after the doc.
#define KIT_FORWARD(module_, ident, fn, plist, doc)                                               \
  KIT_FORWARD_AS(module_, ident, (::kit::ForwardFree<&fn>), plist, doc)
#define KIT_FORWARD_FILL(module_, ident, fn, plist, doc, ...)                                      \
  KIT_FORWARD_AS(module_, ident, (::kit::ForwardFree<&fn, KIT_FIELDS(__VA_ARGS__)>), plist, doc)
#define KIT_FORWARD_AS(module_, ident, forward, plist, doc)                                       \
  static PyObject* ident(KIT_UNPAREN forward::Args& a) { return KIT_UNPAREN forward::call(a); }    \
  KIT_FUNCTION_RESULT(module_, ident, KIT_UNPAREN forward::params(plist), doc,                   \
                      &KIT_UNPAREN forward::result)
#define KIT_UNPAREN_(...) __VA_ARGS__
#define KIT_UNPAREN KIT_UNPAREN_

// kit::Fields<&Record::a, &Record::b> from KIT_FIELDS(Record, a, b) (up to 12 fields).
#define KIT_FIELDS(record, ...) ::kit::Fields<KIT_MEMBERS_(record, __VA_ARGS__)>
#define KIT_MEMBERS_(r, ...)                                                                       \
  KIT_MEMBERS_N_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)(r, __VA_ARGS__)
#define KIT_MEMBERS_N_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, n, ...) KIT_MEMBERS_##n
#define KIT_MEMBERS_1(r, a) &r::a
#define KIT_MEMBERS_2(r, a, ...) &r::a, KIT_MEMBERS_1(r, __VA_ARGS__)
#define KIT_MEMBERS_3(r, a, ...) &r::a, KIT_MEMBERS_2(r, __VA_ARGS__)
#define KIT_MEMBERS_4(r, a, ...) &r::a, KIT_MEMBERS_3(r, __VA_ARGS__)
#define KIT_MEMBERS_5(r, a, ...) &r::a, KIT_MEMBERS_4(r, __VA_ARGS__)
#define KIT_MEMBERS_6(r, a, ...) &r::a, KIT_MEMBERS_5(r, __VA_ARGS__)
#define KIT_MEMBERS_7(r, a, ...) &r::a, KIT_MEMBERS_6(r, __VA_ARGS__)
#define KIT_MEMBERS_8(r, a, ...) &r::a, KIT_MEMBERS_7(r, __VA_ARGS__)
#define KIT_MEMBERS_9(r, a, ...) &r::a, KIT_MEMBERS_8(r, __VA_ARGS__)
#define KIT_MEMBERS_10(r, a, ...) &r::a, KIT_MEMBERS_9(r, __VA_ARGS__)
#define KIT_MEMBERS_11(r, a, ...) &r::a, KIT_MEMBERS_10(r, __VA_ARGS__)
#define KIT_MEMBERS_12(r, a, ...) &r::a, KIT_MEMBERS_11(r, __VA_ARGS__)
