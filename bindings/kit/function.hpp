// Functions and methods declared once. The body's parameter type lists the argument kinds, the
// parameter list written as Python would show it ("(audio, *, frame_size_seconds=0.030,
// hop_seconds=0.010)") gives the text signature that inspect.signature reads, the argument
// matching with the interpreter's own errors, and the defaults (Python literals, converted by the
// parameter's kind like any passed value). The stubs print each parameter's type from its kind,
// unless the list writes one ("callback: _F"); a body's result type follows "->" in the list.
//
//   static PyObject* hann(kit::ArgsOf<kit::Size>& a) {
//     auto [n] = a.take();
//     return kit::np::vector_f32(vonel::dsp::windowing::hann(n)).release();
//   }
//   KIT_FUNCTION(native, hann, "(n) -> npt.NDArray[np.float32]", "Hann window ...");
//
// A body without arguments takes plain kit::Args&. The module's start-up step refuses a
// declaration whose kinds and parameters differ in number (kit::declaration_errors).
//
// Methods: KIT_METHOD(ClassObject, name, "(f_lo, f_hi) -> float", "doc") with such a body;
// a.self() is the instance. A declaration that only forwards to an engine function needs no body:
// see forward.hpp.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "modules.hpp"
#include "kit/convert.hpp"

namespace kit {

struct Param {
  std::string name;
  bool kw_only = false;
  std::string default_text;  // the Python literal; empty when required
  std::string annotation;    // the type the list writes for the stubs; empty: the kind's
  bool has_default() const { return !default_text.empty(); }
};

class Signature {
 public:
  // `name` is the Python name; `params` the parenthesised parameter list.
  Signature(const char* name, const char* params);
  Signature(const char* name, const std::string& params) : Signature(name, params.c_str()) {}
  const std::string& name() const { return name_; }
  // The result type written after "->"; empty when the list writes none.
  const std::string& returns() const { return returns_; }
  const std::vector<Param>& params() const { return params_; }
  size_t n_positional() const { return n_positional_; }
  // "name($module, /, a, *, b=1)\n--\n\n" + doc (or $self for methods).
  std::string docstring(const char* doc, bool method) const;
  // The default's Python value (built on first use, kept for the life of the process).
  PyObject* default_value(size_t i) const;

 private:
  std::string name_;
  std::string returns_;
  std::vector<Param> params_;
  size_t n_positional_ = 0;
  mutable std::vector<PyObject*> defaults_;
};

// The arguments of one call, matched to the signature.
class Args {
 public:
  Args(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
       PyObject* kwnames);
  PyObject* self() const { return self_; }
  // The matched (borrowed) value of parameter i, default applied.
  PyObject* raw(size_t i) const { return slots_[i]; }
  const char* name(size_t i) const { return sig_.params()[i].name.c_str(); }

 protected:
  const Signature& sig_;
  PyObject* self_;
  std::vector<PyObject*> slots_;
};

// The arguments of a body that converts them by the kinds Ks, one per parameter in order.
template <class... Ks>
class ArgsOf : public Args {
 public:
  using Args::Args;
  std::tuple<typename Ks::type...> take() { return take_impl(std::index_sequence_for<Ks...>{}); }

 private:
  template <size_t... I>
  std::tuple<typename Ks::type...> take_impl(std::index_sequence<I...>) {
    // Braced initialisation evaluates left to right: conversions run in parameter order.
    return std::tuple<typename Ks::type...>{Ks::convert(raw(I), name(I))...};
  }
};

// The kinds of a declaration: their number (checked against the parameters at start-up) and
// their types for the stubs.
struct KindList {
  size_t count = 0;
  std::vector<std::string> (*annotations)() = nullptr;
};
template <class... Ks>
std::vector<std::string> annotations_of() {
  return {Ks::annotation()...};
}
template <class... Ks>
KindList kinds_of(PyObject* (*)(ArgsOf<Ks...>&)) {
  return {sizeof...(Ks), &annotations_of<Ks...>};
}
inline KindList kinds_of(PyObject* (*)(Args&)) { return {0, &annotations_of<>}; }
inline KindList kinds_of(PyObject* (*)()) { return {0, &annotations_of<>}; }

// What the stubs and the start-up check read of every declaration.
struct Declared {
  KindList kinds;
  std::string (*result)() = nullptr;  // the result type when derived; else the list's "->"
};

// A parameter list whose defaults come from the engine's parameter records, so that no binding
// restates them: each "{}" becomes the Python literal of the next value (a float keeps its ".0",
// a text its double quotes), "{:.3f}" that many decimals:
//   kit::params("(audio, *, pitch_floor_hz={}, hop_seconds={:.3f}) -> float", P{}.pitch_floor_hz,
//               P{}.hop_seconds)
struct DefaultText {
  std::string literal;  // the Python literal
  double number = 0;    // for a fixed number of decimals
  DefaultText(double v);
  DefaultText(float v);
  DefaultText(bool v) : literal(v ? "True" : "False") {}
  DefaultText(const char* v);
  DefaultText(std::string_view v) : DefaultText(std::string(v).c_str()) {}
  template <class T>
    requires std::is_integral_v<T>
  DefaultText(T v) : literal(std::to_string(v)), number(static_cast<double>(v)) {}
};
std::string params_text(std::string_view text, const std::vector<DefaultText>& defaults);
template <class... Ts>
std::string params(std::string_view text, const Ts&... defaults) {
  return params_text(text, {DefaultText(defaults)...});
}

// Registration of module functions (done by static initialisers; the start-up step adds them in
// the module's fixed order).
struct FunctionEntry {
  Module module;
  const Signature* sig;
  PyMethodDef def;
  std::string doc;
  Declared declared;
};
void register_function(FunctionEntry* entry);
const std::vector<FunctionEntry*>& registered_functions();
// The function registered as `name` in module `m`, or null.
FunctionEntry* find_function(Module m, const char* name);

// Shared body of the generated trampolines.
template <class A>
PyObject* call_body(const Signature& sig, PyObject* (*body)(A&), PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard([&]() -> PyObject* {
    A a(sig, self, args, PyVectorcall_NARGS(nargs), kwnames);
    return body(a);
  });
}

// "{name}: {n} kinds declared for {m} parameters" for each declaration whose numbers differ.
std::vector<std::string> declaration_errors();
// Adds the mismatch of one declaration, if any, to `errors`.
void check_declaration(const Signature& sig, const Declared& d, std::vector<std::string>& errors);

struct FunctionRegistrar {
  FunctionRegistrar(FunctionEntry* e) { register_function(e); }
};

}  // namespace kit

#define KIT_CONCAT_(a, b) a##b
#define KIT_CONCAT(a, b) KIT_CONCAT_(a, b)

// A module function named `ident` in Python, with body `static PyObject* ident(kit::Args&)`
// defined before it.
#define KIT_FUNCTION(module_, ident, params, doc) KIT_FUNCTION_RESULT(module_, ident, params, doc, nullptr)

// The same, with the result type given by a function (a forwarding declaration's).
#define KIT_FUNCTION_RESULT(module_, ident, params, doc, result)                                   \
  static const ::kit::Signature KIT_CONCAT(ident, _sig_)(#ident, params);                         \
  static PyObject* KIT_CONCAT(ident, _tramp_)(PyObject * self, PyObject* const* args,              \
                                              Py_ssize_t nargs, PyObject* kwnames) {               \
    return ::kit::call_body(KIT_CONCAT(ident, _sig_), ident, self, args, nargs, kwnames);          \
  }                                                                                                \
  static ::kit::FunctionEntry KIT_CONCAT(ident, _entry_){                                         \
      ::kit::Module::module_, &KIT_CONCAT(ident, _sig_),                                          \
      {#ident, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(KIT_CONCAT(ident, _tramp_))), \
       METH_FASTCALL | METH_KEYWORDS, nullptr},                                                    \
      doc, {::kit::kinds_of(ident), result}};                                                      \
  static ::kit::FunctionRegistrar KIT_CONCAT(ident, _reg_)(&KIT_CONCAT(ident, _entry_))

// A function that takes no arguments at all (METH_NOARGS); body: static PyObject* ident();
// params: "() -> T".
#define KIT_FUNCTION_NOARGS(module_, ident, params, doc)                                           \
  static const ::kit::Signature KIT_CONCAT(ident, _sig_)(#ident, params);                         \
  static PyObject* KIT_CONCAT(ident, _tramp_)(PyObject*, PyObject*) {                             \
    return ::kit::guard([] { return ident(); });                                                   \
  }                                                                                                \
  static ::kit::FunctionEntry KIT_CONCAT(ident, _entry_){                                         \
      ::kit::Module::module_, &KIT_CONCAT(ident, _sig_),                                          \
      {#ident, KIT_CONCAT(ident, _tramp_), METH_NOARGS, nullptr}, doc, {::kit::kinds_of(ident)}};  \
  static ::kit::FunctionRegistrar KIT_CONCAT(ident, _reg_)(&KIT_CONCAT(ident, _entry_))
