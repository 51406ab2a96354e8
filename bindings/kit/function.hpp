// Functions and methods declared once: the parameter list written as Python would show it
// ("(audio, *, frame_size_seconds=0.030, hop_seconds=0.010)") gives the text signature that
// inspect.signature reads, the argument matching with the interpreter's own errors, and the
// defaults (Python literals, converted by the parameter's kind like any passed value).
//
//   static PyObject* hann(kit::Args& a) {
//     auto [n] = a.take<kit::Size>();
//     return kit::np::vector_f32(vonel::dsp::windowing::hann(n)).release();
//   }
//   KIT_FUNCTION(native, hann, "(n)", "Hann window ...");
//
// Methods: KIT_METHOD(ClassObject, name, "(f_lo, f_hi)", "doc") with a body taking kit::Args&;
// a.self() is the instance.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "modules.hpp"
#include "kit/convert.hpp"

namespace kit {

struct Param {
  std::string name;
  bool kw_only = false;
  std::string default_text;  // the Python literal; empty when required
  bool has_default() const { return !default_text.empty(); }
};

class Signature {
 public:
  // `name` is the Python name; `params` the parenthesised parameter list.
  Signature(const char* name, const char* params);
  const std::string& name() const { return name_; }
  const std::vector<Param>& params() const { return params_; }
  size_t n_positional() const { return n_positional_; }
  // "name($module, /, a, *, b=1)\n--\n\n" + doc (or $self for methods).
  std::string docstring(const char* doc, bool method) const;
  // The default's Python value (built on first use, kept for the life of the process).
  PyObject* default_value(size_t i) const;

 private:
  std::string name_;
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

  // Converts every parameter, in order, by its kind.
  template <class... Kinds>
  std::tuple<typename Kinds::type...> take() {
    check_arity(sizeof...(Kinds));
    return take_impl<Kinds...>(std::index_sequence_for<Kinds...>{});
  }

 private:
  template <class... Kinds, size_t... I>
  std::tuple<typename Kinds::type...> take_impl(std::index_sequence<I...>) {
    // Braced initialisation evaluates left to right: conversions run in parameter order.
    return std::tuple<typename Kinds::type...>{Kinds::convert(slots_[I], name(I))...};
  }
  void check_arity(size_t n) const;

  const Signature& sig_;
  PyObject* self_;
  std::vector<PyObject*> slots_;
};

using Body = PyObject* (*)(Args&);

// Registration of module functions (done by static initialisers; the start-up step adds them in
// the module's fixed order).
struct FunctionEntry {
  Module module;
  const Signature* sig;
  PyMethodDef def;
  std::string doc;
};
void register_function(FunctionEntry* entry);
const std::vector<FunctionEntry*>& registered_functions();

// Shared body of the generated trampolines.
PyObject* call_body(const Signature& sig, Body body, PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) noexcept;

struct FunctionRegistrar {
  FunctionRegistrar(FunctionEntry* e) { register_function(e); }
};

}  // namespace kit

#define KIT_CONCAT_(a, b) a##b
#define KIT_CONCAT(a, b) KIT_CONCAT_(a, b)

// A module function named `ident` in Python, with body `static PyObject* ident(kit::Args&)`
// defined before it.
#define KIT_FUNCTION(module_, ident, params, doc)                                                  \
  static const ::kit::Signature KIT_CONCAT(ident, _sig_)(#ident, params);                         \
  static PyObject* KIT_CONCAT(ident, _tramp_)(PyObject * self, PyObject* const* args,              \
                                              Py_ssize_t nargs, PyObject* kwnames) {               \
    return ::kit::call_body(KIT_CONCAT(ident, _sig_), ident, self, args, nargs, kwnames);          \
  }                                                                                                \
  static ::kit::FunctionEntry KIT_CONCAT(ident, _entry_){                                         \
      ::kit::Module::module_, &KIT_CONCAT(ident, _sig_),                                          \
      {#ident, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(KIT_CONCAT(ident, _tramp_))), \
       METH_FASTCALL | METH_KEYWORDS, nullptr},                                                    \
      doc};                                                                                        \
  static ::kit::FunctionRegistrar KIT_CONCAT(ident, _reg_)(&KIT_CONCAT(ident, _entry_))

// A function that takes no arguments at all (METH_NOARGS); body: static PyObject* ident().
#define KIT_FUNCTION_NOARGS(module_, ident, doc)                                                   \
  static const ::kit::Signature KIT_CONCAT(ident, _sig_)(#ident, "()");                           \
  static PyObject* KIT_CONCAT(ident, _tramp_)(PyObject*, PyObject*) {                             \
    return ::kit::guard([] { return ident(); });                                                   \
  }                                                                                                \
  static ::kit::FunctionEntry KIT_CONCAT(ident, _entry_){                                         \
      ::kit::Module::module_, &KIT_CONCAT(ident, _sig_),                                          \
      {#ident, KIT_CONCAT(ident, _tramp_), METH_NOARGS, nullptr}, doc};                            \
  static ::kit::FunctionRegistrar KIT_CONCAT(ident, _reg_)(&KIT_CONCAT(ident, _entry_))
