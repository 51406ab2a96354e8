// The module vonel._native and its single start-up step: functions, then classes, then the four
// submodules, each in a fixed order. Binding sources register what they define (kit::register_*);
// this file alone decides the order. A registered name missing from the lists below is a
// programming error and fails the import.
#include <cstring>
#include <string>
#include <vector>

#include "corpus/db.hpp"
#include "kit/class.hpp"
#include "kit/function.hpp"
#include "kit/numpy.hpp"
#include "kit/stubs.hpp"

namespace {

using kit::Module;

// The order here is the order in which fill adds the functions, and the one the stub printer
// receives. A name listed without a registered function is skipped by fill, whereas a registered
// function must be listed or exec_native panics.
const std::vector<const char*> kFunctions = {
    "version", "schema_version", "load_wav", "probe_wav", "f0", "hann", "hamming", "blackman",
    "gaussian", "kaiser", "stft", "spectrogram", "intensity", "voiced_pitch", "formants", "mfcc",
    "log_mel_whisper", "ltas", "perturbation", "hnr", "cpps", "h1_h2", "gne", "hfno", "hnr_d",
    "abi", "avqi", "new_project", "open_project",
};

// Works as kFunctions does, for classes: fill creates the types in this order, after all functions
// of the module.
const std::vector<const char*> kClasses = {
    "Audio", "AudioProbe", "Bundle", "Speaker", "Session", "Tier", "Interval", "Point",
    "Reference", "Rubric", "StatusDef", "RubricTier", "VocabEntry", "LabelCheck", "Criterion",
    "Target", "Assignment", "ExportSummary", "ImportSummary", "ConcordanceSummary",
    "AgreementReport", "ProgressCounts", "AnnotatorProgress", "QaReport", "PairAgreement",
    "RubricVersion", "RubricTierSnapshot", "TierImpact", "NotebookEntry", "DerivedSignal",
    "FormantFrame", "Ltas", "PerturbationReport", "ProcessingRun", "Citation", "Calibration",
    "Instrument", "Project",
};

// The first line of each module's type stubs.
const char* const kStubDoc = "Type stubs of vonel._native (the native core of vonel).";

// One row of the table below. `module` is the key into the kit's registries, while `attribute` is
// the name on the parent module and the key in the stub and registration dicts, so it must agree
// with the last part of module_full_name(module).
struct Submodule {
  Module module;
  const char* attribute;
  std::vector<const char*> functions;
  std::vector<const char*> classes;
  const char* stub_doc;
};

// Every Module value except native needs a row, since functions_of and classes_of fall back to the
// native lists for a value they do not find. Names need to be unique only within one module: "get"
// stands under both recipe and refdist.
const std::vector<Submodule> kSubmodules = {
    {Module::live, "live", {"start_session", "list_input_devices", "default_input_device"}, {"LiveSession"},
     "Type stubs of vonel._native.live: live recording from an audio input device."},
    {Module::recipe, "recipe", {"start", "end", "list_recipes", "get", "generate_script", "script_path"}, {"Recipe"},
     "Type stubs of vonel._native.recipe: recipe runs and replay scripts."},
    {Module::refdist, "refdist", {"query", "get", "list_all", "install", "scaffold", "store_root"}, {"RefDist", "Summary", "Histogram"},
     "Type stubs of vonel._native.refdist: the store of reference distributions and their statistics."},
    {Module::ml, "ml", {"vad", "speech_segments", "load_model", "install_model", "get_model"}, {"Model"},
     "Type stubs of vonel._native.ml: voice activity, speech segments and the model store."},
};

}  // namespace

// These names become the `__name__` of the submodules and their keys in sys.modules. The switch
// has no default label, so a compiler can warn when a new Module value gets no case; the last
// return serves only a value without one.
const char* kit::module_full_name(Module m) {
  switch (m) {
    case Module::native: return "vonel._native";
    case Module::live: return "vonel._native.live";
    case Module::recipe: return "vonel._native.recipe";
    case Module::refdist: return "vonel._native.refdist";
    case Module::ml: return "vonel._native.ml";
  }
  return "vonel._native";
}

namespace {

// Compares the text, not the pointers, because the registered names and the listed ones come from
// different places. The linear scan runs only while the module is being imported.
bool listed(const std::vector<const char*>& names, const char* name) {
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// native is answered first because it has no row in kSubmodules. The returned reference is to a
// constant that lives as long as the library, so callers may keep it.
const std::vector<const char*>& functions_of(Module m) {
  if (m == Module::native) return kFunctions;
  for (const Submodule& s : kSubmodules)
    if (s.module == m) return s.functions;
  return kFunctions;
}
const std::vector<const char*>& classes_of(Module m) {
  if (m == Module::native) return kClasses;
  for (const Submodule& s : kSubmodules)
    if (s.module == m) return s.classes;
  return kClasses;
}

// The lists above as Python data, for the module's own tests: {"functions": [...],
// "classes": [...], "submodules": {attribute: ([functions], [classes])}}.
kit::Ref registration_lists() {
  // PyList_Append takes a reference of its own, so the temporary string can be dropped at the end
  // of each statement.
  auto names = [](const std::vector<const char*>& list) {
    kit::Ref out = kit::check(PyList_New(0));
    for (const char* n : list) kit::check_status(PyList_Append(out.get(), kit::str(n).get()));
    return out;
  };
  kit::Ref subs = kit::check(PyDict_New());
  for (const Submodule& s : kSubmodules) {
    // PyTuple_Pack adds its own references to both lists. The temporaries live until the statement
    // ends, which is long enough for the raw pointers from get().
    kit::Ref pair = kit::check(PyTuple_Pack(2, names(s.functions).get(), names(s.classes).get()));
    kit::check_status(PyDict_SetItemString(subs.get(), s.attribute, pair.get()));
  }
  kit::Ref out = kit::check(PyDict_New());
  kit::check_status(PyDict_SetItemString(out.get(), "functions", names(kFunctions).get()));
  kit::check_status(PyDict_SetItemString(out.get(), "classes", names(kClasses).get()));
  kit::check_status(PyDict_SetItemString(out.get(), "submodules", subs.get()));
  return out;
}

// {stub file stem: text} of every module ("__init__" for vonel._native), for
// scripts/dev/gen_stubs.py and the test that compares the committed stubs.
PyObject* stubs(PyObject*, PyObject*) {
  // Python calls this function directly through g_stubs_def, and a C++ exception must not pass
  // through the interpreter's C frames, so the whole body runs inside the guard.
  return kit::guard([]() -> PyObject* {
    kit::Ref out = kit::check(PyDict_New());
    // Only the stub of vonel._native receives the submodule names; the submodules themselves pass
    // an empty list, as they have no children.
    std::vector<const char*> attributes;
    for (const Submodule& s : kSubmodules) attributes.push_back(s.attribute);
    kit::check_status(PyDict_SetItemString(
        out.get(), "__init__",
        kit::str(kit::stub_text({Module::native, kStubDoc, kFunctions, kClasses, attributes})).get()));
    for (const Submodule& s : kSubmodules)
      kit::check_status(PyDict_SetItemString(
          out.get(), s.attribute,
          kit::str(kit::stub_text({s.module, s.stub_doc, s.functions, s.classes, {}})).get()));
    return out.release();
  });
}
// A Python function object keeps a pointer to its PyMethodDef, so this needs static storage.
// CPython reads the part of the doc text before "--" as the function's text signature.
PyMethodDef g_stubs_def = {"__stubs__", stubs, METH_NOARGS,
                           "__stubs__()\n--\n\nThe type stubs printed from the registry."};

// Adds the functions, then the classes, registered for `m`, in the listed order.
void fill(PyObject* module, Module m) {
  // Looks each name up under `m`, so the "get" of recipe and that of refdist resolve to different
  // entries.
  for (const char* name : functions_of(m)) {
    kit::FunctionEntry* e = kit::find_function(m, name);
    if (!e) continue;  // not built yet
    // The function keeps the address of e->def, so registry entries must stay in place for as long
    // as the module lives. `module` becomes the function's self.
    kit::Ref fn = kit::check(PyCFunction_NewEx(&e->def, module, nullptr));
    // PyModule_AddObjectRef does not take over the reference passed in, so fn can release its own
    // as usual, on success and on failure.
    kit::check_status(PyModule_AddObjectRef(module, name, fn.get()));
  }
  for (const char* name : classes_of(m)) {
    // A listed class that nothing registered is passed over, like a function above.
    kit::ClassBase* c = kit::find_class(m, name);
    if (!c) continue;
    kit::Ref type = kit::check(c->create_type());
    kit::check_status(PyModule_AddObjectRef(module, name, type.get()));
  }
}

// Runs once the import system has created the module; 0 means success and -1 means failure with a
// Python exception set. The set-up calls and all checks come before the first fill, so a
// registration mistake stops the import before any binding is added.
int exec_native(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "expected a module object");
    return -1;
  }
  PyObject* ok = kit::guard([&]() -> PyObject* {
    // These set-up steps come before the checks, which may panic, and before any binding can be
    // called. NumPy's C interface in particular must be loaded before an array is made.
    kit::init_panic_type();
    kit::np::init();
    vonel::corpus::db::configure_library();
    // Each name is checked against the list of its own module: a "vad" registered under native
    // would panic, although the ml list has that name.
    for (kit::FunctionEntry* e : kit::registered_functions())
      if (!listed(functions_of(e->module), e->def.ml_name))
        kit::panic(std::string("function not in the registration list: ") + e->def.ml_name);
    for (kit::ClassBase* c : kit::registered_classes())
      if (!listed(classes_of(c->module()), c->name()))
        kit::panic(std::string("class not in the registration list: ") + c->name());
    // Gathers all mismatches first, one per line, so a single failed import names every
    // declaration to correct.
    std::string mismatches;
    for (const std::string& e : kit::declaration_errors()) mismatches += "\n  " + e;
    if (!mismatches.empty()) kit::panic("declarations whose kinds and parameters differ:" + mismatches);

    fill(module, Module::native);
    kit::Ref modules;
    {
      kit::Ref sys = kit::check(PyImport_ImportModule("sys"));
      modules = kit::check(PyObject_GetAttrString(sys.get(), "modules"));
    }
    for (const Submodule& s : kSubmodules) {
      // PyModule_New takes the full dotted name, so the submodule reports itself as, for example,
      // vonel._native.ml.
      kit::Ref sub = kit::check(PyModule_New(kit::module_full_name(s.module)));
      fill(sub.get(), s.module);
      kit::check_status(PyModule_AddObjectRef(module, s.attribute, sub.get()));
      // The import system looks in sys.modules first, so this entry lets `import vonel._native.ml`
      // work although no file of that name exists. The attribute set above serves access through
      // the parent.
      kit::check_status(PyObject_SetItem(modules.get(), kit::str(kit::module_full_name(s.module)).get(), sub.get()));
    }
    // Added last with `__stubs__`; neither name is in the lists, so neither appears in the stubs'
    // function list.
    kit::check_status(PyModule_AddObjectRef(module, "__registration__", registration_lists().get()));
    kit::Ref stubs_fn = kit::check(PyCFunction_NewEx(&g_stubs_def, module, nullptr));
    kit::check_status(PyModule_AddObjectRef(module, "__stubs__", stubs_fn.get()));
    // The guard needs a non-null result to signal success; None serves as that marker and its
    // reference is dropped below.
    Py_RETURN_NONE;
  });
  // Null means that the guard has caught a failure, so the import ends with its exception.
  if (!ok) return -1;
  Py_DECREF(ok);
  return 0;
}

// The zero slot ends the array. There is no create slot, so Python makes an ordinary module object
// and then passes it to exec_native.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_native)},
    {0, nullptr},
};

// The fields are positional. The 0 is the module state size: no per-module state is kept, and
// multi-phase initialization does not accept a negative size. The null after it is the method
// table, left out because fill adds the functions.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native core of vonel, the speech and voice research toolkit: this is the package's native\n"
    "submodule. End users import `vonel` and use the decorated re-exports of the package instead\n"
    "of reaching into this module.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns the definition and not a finished module, which is multi-phase initialization: the
// import system creates the module and runs the slots. The function's name must be PyInit_
// followed by the module's last name part.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&g_module); }
