// Python classes that hold one C++ value each.
//
// Value classes (the common case) are read-only: properties from a table of (name, getter, doc),
// no constructor, no subclassing, identity equality, a repr from a fixed template:
//
//   static kit::Class<vonel::audio::AudioProbe> probe_class(
//       kit::Module::native, "AudioProbe", "docstring",
//       {{"sample_rate", kit::field<&AudioProbe::sample_rate>, "Sample rate in Hz."}, ...},
//       [](const AudioProbe& p) { return fmt::format("AudioProbe(...)", ...); });
//
// A record declared once as a table of its fields (base/fields.hpp) gives its properties (each
// field's value, doc and type) and its repr from the table:
//
//   kit::Class<Speaker> speaker_class(kit::Module::native, "Speaker", "docstring",
//       kit::Class<Speaker>::fields<corpus::kSpeakerFields>(),
//       kit::Class<Speaker>::repr_of<corpus::kSpeakerFields>("Speaker(id={id}, name={name})"));
//
// Methods: KIT_METHOD(TypeName, ident, "(params) -> T", "doc") with `static PyObject*
// ident(kit::ArgsOf<...>&)` defined before it (see function.hpp); the instance is
// kit::Class<T>::get(a.self()). One C++ type per Python class. A property read by kit::field
// takes its stub type from the field's type; any other getter names its type after the doc.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/fields.hpp"
#include "base/number_text.hpp"
#include "base/text.hpp"
#include "kit/function.hpp"

namespace kit {

using Getter = PyObject* (*)(PyObject* self);

struct MethodEntry {
  const char* class_name;
  const Signature* sig;
  PyMethodDef def;
  std::string doc;
  Declared declared;
};
const std::vector<MethodEntry*>& registered_methods();
void register_method(MethodEntry* entry);
struct MethodRegistrar {
  MethodRegistrar(MethodEntry* e) { register_method(e); }
};

// What every class shares, independent of its C++ type; registered by name for the start-up step.
class ClassBase {
 public:
  ClassBase(Module module, const char* name, const char* doc, const std::type_info& held);
  virtual ~ClassBase() = default;
  Module module() const { return module_; }
  const char* name() const { return name_; }
  const std::string& doc() const { return doc_; }
  const std::type_info& held() const { return held_; }
  PyTypeObject* type() const { return type_; }
  // Creates the type object (start-up step); returns a new reference.
  PyObject* create_type();
  // A constructor with this signature and body; without one the class cannot be instantiated.
  template <class A>
  void set_constructor(const char* params, PyObject* (*body)(A&)) {
    ctor_sig_ = std::make_unique<Signature>(name_, params);
    ctor_declared_ = {kinds_of(body)};
    ctor_call_ = [body](const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
      A a(sig, nullptr, args, nargs, kwnames);
      return body(a);
    };
  }
  const Signature* constructor() const { return ctor_sig_.get(); }
  const Declared& constructor_declared() const { return ctor_declared_; }

  struct PropEntry {
    std::string name;
    std::string doc;
    std::function<PyObject*(PyObject*)> get;
    std::string annotation;  // the property's type as the stubs write it
  };
  const std::vector<PropEntry>& properties() const { return props_; }

 protected:
  std::vector<PropEntry> props_;
  virtual size_t object_size() const = 0;
  virtual destructor dealloc_slot() const = 0;
  virtual reprfunc repr_slot() const = 0;
  PyTypeObject* type_ = nullptr;

 private:
  static PyObject* get_prop(PyObject* self, void* closure);
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs);
  Module module_;
  const char* name_;
  const std::type_info& held_;
  std::string doc_;
  std::string full_name_;
  std::vector<PyGetSetDef> getset_;
  std::vector<PyMethodDef> methods_;
  std::unique_ptr<Signature> ctor_sig_;
  Declared ctor_declared_;
  std::function<PyObject*(const Signature&, PyObject* const*, Py_ssize_t, PyObject*)> ctor_call_;
};

// A property read through one field of the held value: kit::field<&Bundle::id>.
template <class C, class M>
C class_of(M C::*);
template <class C, class M>
M member_of(M C::*);
template <auto Member>
struct Field {
  using Of = decltype(class_of(Member));
  static PyObject* get(const Of& v);
  static std::string annotation() { return annotation_of<decltype(member_of(Member))>(); }
};
template <auto Member>
inline constexpr Field<Member> field{};

// Whether values of type V have a repr notation (repr_text).
template <class V>
constexpr bool has_repr_text() {
  if constexpr (std::is_arithmetic_v<V> || requires(const V& v) { vonel::base::quoted(v); })
    return true;
  else if constexpr (is_optional<V>::value)
    return has_repr_text<typename V::value_type>();
  else
    return requires(const V& v) { repr_notation(v); };
}

// A value in the repr notation: a number plain ("{}"), a truth value true or false, a text, an
// optional text or a list of texts quoted ("{:?}"), another optional value as Some(...) or None; a
// type of another kind by its own `repr_notation(const V&)`, declared beside the type.
template <class V>
  requires(has_repr_text<V>())
std::string repr_text(const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    return vonel::base::shortest(v);
  } else if constexpr (requires { vonel::base::quoted(v); }) {
    return vonel::base::quoted(v);
  } else if constexpr (is_optional<V>::value) {
    return v ? "Some(" + repr_text(*v) + ")" : "None";
  } else {
    return repr_notation(v);
  }
}

void register_class(ClassBase* c);
const std::vector<ClassBase*>& registered_classes();
// The class registered as `name` in module `m`, or null.
ClassBase* find_class(Module m, const char* name);

template <class T>
class Class : public ClassBase {
 public:
  struct Object {
    PyObject_HEAD
    alignas(T) unsigned char storage[sizeof(T)];
  };
  struct Prop {
    template <auto M>
    Prop(const char* name, Field<M>, const char* doc)
        : name(name), get(&Field<M>::get), doc(doc), annotation(Field<M>::annotation()) {}
    Prop(const char* name, PyObject* (*get)(const T&), const char* doc, const char* annotation)
        : name(name), get(get), doc(doc), annotation(annotation) {}
    // A property of a record's table (fields below) that no field holds, placed after the
    // property `after`.
    Prop(const char* name, PyObject* (*get)(const T&), const char* doc, const char* annotation,
         const char* after)
        : name(name), get(get), doc(doc), annotation(annotation), after(after) {}
    const char* name;
    PyObject* (*get)(const T&);
    const char* doc;
    std::string annotation;
    const char* after = nullptr;
  };
  using Repr = std::function<std::string(const T&)>;

  // The properties of a record declared as a table of fields, in the table's order: each field's
  // value read through its member, with the field's doc and the type of its member. `computed`
  // gives the properties whose value is no member's own: one named like a field takes its place
  // (with the field's doc where it has none), another goes after the property it names.
  template <const auto& Table>
  static std::vector<Prop> fields(std::vector<Prop> computed = {}) {
    using Fields = std::remove_cvref_t<decltype(Table)>;
    static_assert(std::is_same_v<vonel::base::RecordOf<Fields>, T>, "a table of another record");
    auto computed_named = [&](std::string_view name) {
      return std::find_if(computed.begin(), computed.end(),
                          [&](const Prop& p) { return !p.after && name == p.name; });
    };
    std::vector<Prop> props;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr auto f = std::get<I>(Table);
            const auto own = computed_named(f.name);
            if (own == computed.end()) {
              props.push_back(Prop(f.name, field<f.member>, f.doc));
            } else {
              props.push_back(*own);
              if (!own->doc) props.back().doc = f.doc;
            }
          }(),
          ...);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    for (const Prop& p : computed) {
      if (!p.after) {
        if (vonel::base::field_index(Table, p.name) == std::tuple_size_v<Fields>)
          throw std::logic_error(std::string("no field ") + p.name + " to replace");
        continue;
      }
      auto at = std::find_if(props.begin(), props.end(),
                             [&](const Prop& q) { return std::string_view(q.name) == p.after; });
      if (at == props.end()) throw std::logic_error(std::string("no property ") + p.after);
      props.insert(at + 1, p);
    }
    return props;
  }

  // The repr of a record declared as a table of fields: `form` with each "{name}" replaced by the
  // value of the field of that name in the repr notation (repr_text), as in
  // "Speaker(id={id}, name={name})". A name that is no field's is refused when the class is made.
  template <const auto& Table>
  static Repr repr_of(std::string_view form) {
    using Fields = std::remove_cvref_t<decltype(Table)>;
    using Show = std::string (*)(const T&);
    // each field's value in the repr notation; none for a field whose type has no notation
    constexpr auto show = []<size_t... I>(std::index_sequence<I...>) {
      return std::array<Show, sizeof...(I)>{[] {
        using M = typename std::tuple_element_t<I, Fields>::Member;
        if constexpr (has_repr_text<M>())
          return Show([](const T& record) { return repr_text(record.*std::get<I>(Table).member); });
        else
          return Show(nullptr);
      }()...};
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    struct Piece {
      std::string text;  // what comes before the field
      Show field;        // none after the last text
    };
    std::vector<Piece> pieces;
    size_t at = 0;
    for (size_t open; (open = form.find('{', at)) != std::string_view::npos;) {
      const size_t close = form.find('}', open);
      const size_t index = vonel::base::field_index(Table, form.substr(open + 1, close - open - 1));
      if (close == std::string_view::npos || index == show.size() || !show[index])
        throw std::logic_error("repr form names no field with a repr notation: " + std::string(form));
      pieces.push_back({std::string(form.substr(at, open - at)), show[index]});
      at = close + 1;
    }
    pieces.push_back({std::string(form.substr(at)), nullptr});
    return [pieces = std::move(pieces)](const T& record) {
      std::string out;
      for (const Piece& piece : pieces) {
        out += piece.text;
        if (piece.field) out += piece.field(record);
      }
      return out;
    };
  }

  Class(Module module, const char* name, const char* doc, std::vector<Prop> props = {},
        Repr repr = nullptr)
      : ClassBase(module, name, doc, typeid(T)), repr_(repr) {
    self_ = this;
    for (const Prop& p : props) add_property(p.name, p.get, p.doc, p.annotation);
  }

  void add_property(const char* name, PyObject* (*get)(const T&), const char* doc,
                    std::string annotation) {
    props_.push_back({name, doc ? doc : "", [get](PyObject* self) { return get(Class::get(self)); },
                      std::move(annotation)});
  }

  // A new Python instance holding `value`.
  static Ref wrap(T value) {
    if (!self_) throw std::logic_error(std::string("no class holds ") + typeid(T).name());
    PyTypeObject* t = self_->type();
    PyObject* o = t->tp_alloc(t, 0);
    if (!o) throw PyErrorSet{};
    new (reinterpret_cast<Object*>(o)->storage) T(std::move(value));
    return Ref(o);
  }
  // A new list of new instances, one per value, in order.
  static Ref wrap_all(std::vector<T> values) {
    Ref list = kit::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrap(std::move(values[i])).release());
    return list;
  }
  static bool check(PyObject* o) { return self_->type() && PyObject_TypeCheck(o, self_->type()); }
  static T& get(PyObject* o) { return *std::launder(reinterpret_cast<T*>(reinterpret_cast<Object*>(o)->storage)); }

  // Argument kind: an instance of this class, read in place.
  struct Kind {
    static std::string annotation() { return self_->name(); }
    using type = T*;
    static T* convert(PyObject* v, const char* name) {
      if (!check(v))
        argument_error(name, "'" + type_name(v) + "' object cannot be converted to '" +
                                 self_->name() + "'");
      return &get(v);
    }
  };

 protected:
  size_t object_size() const override { return sizeof(Object); }
  destructor dealloc_slot() const override { return &dealloc; }
  reprfunc repr_slot() const override { return repr_ ? &repr : nullptr; }

 private:
  static void dealloc(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    get(o).~T();
    t->tp_free(o);
    Py_DECREF(t);
  }
  static PyObject* repr(PyObject* o) {
    return guard([&] { return str(self_->repr_(get(o))).release(); });
  }
  static inline Class* self_ = nullptr;
  Repr repr_;
};

// A member's value in Python: by to_py where there is one, else a new instance of the class that
// holds its type (None for an absent optional).
template <class M>
Ref member_to_py(const M& m) {
  if constexpr (is_optional<M>::value) {
    return m ? member_to_py(*m) : none();
  } else if constexpr (requires { to_py(m); }) {
    return to_py(m);
  } else {
    return Class<M>::wrap(m);
  }
}

template <auto Member>
PyObject* Field<Member>::get(const Of& v) {
  return member_to_py(v.*Member).release();
}

}  // namespace kit

#define KIT_METHOD(class_name, ident, params, doc) KIT_METHOD_RESULT(class_name, ident, params, doc, nullptr)

// The same, with the result type given by a function (a forwarding declaration's).
#define KIT_METHOD_RESULT(class_name, ident, params, doc, result)                                   \
  static const ::kit::Signature KIT_CONCAT(ident, _msig_)(#class_name "." #ident, params);          \
  static PyObject* KIT_CONCAT(ident, _mtramp_)(PyObject * self, PyObject* const* args,               \
                                               Py_ssize_t nargs, PyObject* kwnames) {                \
    return ::kit::call_body(KIT_CONCAT(ident, _msig_), ident, self, args, nargs, kwnames);           \
  }                                                                                                  \
  static ::kit::MethodEntry KIT_CONCAT(ident, _mentry_){                                            \
      #class_name, &KIT_CONCAT(ident, _msig_),                                                      \
      {#ident, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(KIT_CONCAT(ident, _mtramp_))), \
       METH_FASTCALL | METH_KEYWORDS, nullptr},                                                      \
      doc, {::kit::kinds_of(ident), result}};                                                        \
  static ::kit::MethodRegistrar KIT_CONCAT(ident, _mreg_)(&KIT_CONCAT(ident, _mentry_))
