/*
 * Collects class and method declarations in process-wide lists and turns a class declaration into
 * a CPython type. The lists fill while static objects are constructed: `ClassBase` registers
 * itself, and a `MethodRegistrar` adds its method. `create_type` later joins the two by class
 * name, so methods must be registered before it runs. Afterwards Python enters through `get_prop`
 * for properties and `construct` for new instances, and both run the C++ code inside `guard`.
 */
#include "kit/class.hpp"

#include <cstring>
#include <structmember.h>

namespace kit {

namespace {
// A function-local static is built on first use, so registrars in other source files can run in
// whatever order static initialisation takes.
std::vector<MethodEntry*>& method_registry() {
  static std::vector<MethodEntry*> v;
  return v;
}
std::vector<ClassBase*>& class_registry() {
  static std::vector<ClassBase*> v;
  return v;
}
}  // namespace

void register_method(MethodEntry* e) {
  // The text must be final before `ml_doc` takes its address: assigning to `doc` later could leave
  // that pointer dangling. The entry must also live as long as the type does.
  e->doc = e->sig->docstring(e->doc.c_str(), true);
  e->def.ml_doc = e->doc.c_str();
  method_registry().push_back(e);
}

void register_class(ClassBase* c) { class_registry().push_back(c); }
const std::vector<ClassBase*>& registered_classes() { return class_registry(); }
ClassBase* find_class(Module m, const char* name) {
  for (ClassBase* c : class_registry())
    if (c->module() == m && std::strcmp(c->name(), name) == 0) return c;
  return nullptr;
}
const std::vector<MethodEntry*>& registered_methods() { return method_registry(); }

std::string class_name_of(const std::type_info& t) {
  for (ClassBase* c : class_registry())
    if (c->held() == t) return c->name();
  throw std::logic_error(std::string("no Python class holds ") + t.name());
}

std::vector<std::string> declaration_errors() {
  std::vector<std::string> errors;
  for (FunctionEntry* e : registered_functions()) check_declaration(*e->sig, e->declared, errors);
  for (MethodEntry* e : method_registry()) check_declaration(*e->sig, e->declared, errors);
  for (ClassBase* c : class_registry())
    if (c->constructor()) check_declaration(*c->constructor(), c->constructor_declared(), errors);
  return errors;
}

ClassBase::ClassBase(Module module, const char* name, const char* doc, const std::type_info& held)
    : module_(module), name_(name), held_(held), doc_(doc) {
  full_name_ = std::string(module_full_name(module)) + "." + name;
  // Runs while the derived object is still under construction, so registration may only store the
  // pointer and not call its virtual functions.
  register_class(this);
}

PyObject* ClassBase::get_prop(PyObject* self, void* closure) {
  auto* p = static_cast<PropEntry*>(closure);
  return guard([&] { return p->get(self); });
}

PyObject* ClassBase::construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  ClassBase* cls = nullptr;
  // An exact match is enough, because these types don't allow subclassing.
  for (ClassBase* c : class_registry())
    if (c->type_ == type) cls = c;
  if (!cls) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
  }
  return guard([&]() -> PyObject* {
    // Lay the call out as a vector call: positionals, then keyword values with their names.
    std::vector<PyObject*> flat;
    // The pointers in `flat` are borrowed; `args` and `kwargs` keep them alive during the call.
    // For `T(1, b=2)`, `flat` is [1, 2], `npos` is 1 and `names` is ("b",).
    Py_ssize_t npos = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < npos; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
    Ref names;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
      names = check(PyTuple_New(PyDict_GET_SIZE(kwargs)));
      Py_ssize_t pos = 0, k = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        // The tuple takes over a reference, while `PyDict_Next` only lends one, hence the new
        // reference. Name and value are added in the same step to keep them aligned.
        PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
        flat.push_back(value);
      }
    }
    return cls->ctor_call_(*cls->ctor_sig_, flat.data(), npos, names.get());
  });
}

PyObject* ClassBase::create_type() {
  getset_.clear();
  // These entries point into `props_`, so no property may be added once the type exists.
  for (PropEntry& p : props_)
    getset_.push_back({p.name.c_str(), &ClassBase::get_prop, nullptr, p.doc.c_str(), &p});
  getset_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  methods_.clear();
  for (MethodEntry* m : method_registry())
    if (std::strcmp(m->class_name, name_) == 0) methods_.push_back(m->def);
  methods_.push_back({nullptr, nullptr, 0, nullptr});

  if (ctor_sig_) doc_ = ctor_sig_->docstring(doc_.c_str(), false);
  if (ctor_sig_) {
    // A class's text signature has no $module: "Name(a, b)\n--\n\n".
    auto k = doc_.find("($module, ");
    if (k != std::string::npos) doc_.replace(k, 10, "(");
    k = doc_.find("($module)");
    if (k != std::string::npos) doc_.replace(k, 9, "()");
  }
  std::vector<PyType_Slot> slots = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_slot())},
      {Py_tp_doc, const_cast<char*>(doc_.c_str())},
      {Py_tp_getset, getset_.data()},
      {Py_tp_methods, methods_.data()},
  };
  if (repr_slot()) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr_slot())});
  if (ctor_sig_) slots.push_back({Py_tp_new, reinterpret_cast<void*>(&ClassBase::construct)});
  slots.push_back({0, nullptr});
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // Without this flag the type would inherit `object`'s constructor and yield instances whose C++
  // value was never built, yet would be destroyed on deallocation.
  if (!ctor_sig_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{full_name_.c_str(), static_cast<int>(object_size()), 0, flags, slots.data()};
  PyObject* t = PyType_FromSpec(&spec);
  if (!t) return nullptr;
  type_ = reinterpret_cast<PyTypeObject*>(t);
  Py_INCREF(t);  // the class keeps its type object for the life of the process
  return t;
}

}  // namespace kit
