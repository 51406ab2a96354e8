/*
 * Parses parameter lists written as Python text and uses them to match call arguments, supply
 * defaults and write docstrings. A Signature is built once from such a list; each call then builds
 * an Args from it, which puts borrowed pointers into one slot per parameter, in list order, or
 * leaves with an exception that call_body's guard turns into a Python error. params_text runs
 * earlier, writing default values into the list before a Signature parses it. Function entries
 * collect in one process-wide registry.
 */
#include "kit/function.hpp"

#include <cstring>
#include <fmt/format.h>

namespace kit {

namespace {

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\n");
  size_t b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Splits at top-level commas: quoted texts and the brackets of a type may hold commas.
std::vector<std::string> split_params(const std::string& inner) {
  std::vector<std::string> parts;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (char c : inner) {
    // Inside quotes commas and brackets are plain text until the same quote character returns; a
    // backslash has no special meaning.
    if (quote) {
      cur.push_back(c);
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      cur.push_back(c);
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim(cur));
      cur.clear();
    } else {
      if (c == '[' || c == '(') ++depth;
      if (c == ']' || c == ')') --depth;
      cur.push_back(c);
    }
  }
  // A blank tail is dropped, so "()" yields no parameters and one trailing comma adds none.
  if (!trim(cur).empty()) parts.push_back(trim(cur));
  return parts;
}

// The Python value of a default literal: None, True, False, ..., a number or a quoted text.
PyObject* literal(const std::string& t) {
  if (t == "None") return Py_NewRef(Py_None);
  if (t == "True") return Py_NewRef(Py_True);
  if (t == "False") return Py_NewRef(Py_False);
  if (t == "...") return Py_NewRef(Py_Ellipsis);  // a default that the signature does not spell out
  // The text must not be empty here; Args asks only for parameters that have a default.
  if (t.front() == '\'' || t.front() == '"')
    return PyUnicode_FromStringAndSize(t.data() + 1, static_cast<Py_ssize_t>(t.size() - 2));
  // The named constants must be tested before this: "None", "True" and "False" contain an e and
  // "..." contains dots, so they would be taken for floats.
  if (t.find_first_of(".eE") != std::string::npos || t == "inf" || t == "-inf") {
    Ref s = check(PyUnicode_FromString(t.c_str()));
    return PyFloat_FromString(s.get());
  }
  return PyLong_FromString(t.c_str(), nullptr, 10);
}

std::string join_names(const std::vector<std::string>& names) {
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the interpreter's wording)
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += (names.size() == 2) ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

std::vector<FunctionEntry*>& function_registry() {
  // Built on first use, because registrars in different source files run in no fixed order.
  static std::vector<FunctionEntry*> entries;
  return entries;
}

}  // namespace

Signature::Signature(const char* name, const char* params) : name_(name) {
  std::string p = trim(params);
  // "(...) -> T": the result type, for the stubs alone.
  if (auto arrow = p.rfind(") -> "); arrow != std::string::npos) {
    // For "(n) -> float" the match is at index 2: the type starts at 7, and the list keeps its
    // closing parenthesis as "(n)".
    returns_ = trim(p.substr(arrow + 5));
    p = p.substr(0, arrow + 1);
  }
  if (p.size() < 2 || p.front() != '(' || p.back() != ')')
    throw std::logic_error("bad parameter list for " + name_);
  bool kw_only = false;
  for (const std::string& part : split_params(p.substr(1, p.size() - 2))) {
    if (part == "*") {
      kw_only = true;
      continue;
    }
    Param param;
    auto eq = part.find('=');
    // The colon is looked for only before the first "=", so one inside a default is harmless. "a:
    // int = 3" gives name a, annotation int, default 3.
    std::string head = trim(part.substr(0, eq));
    auto colon = head.find(':');
    param.name = trim(head.substr(0, colon));
    if (colon != std::string::npos) param.annotation = trim(head.substr(colon + 1));
    if (eq != std::string::npos) param.default_text = trim(part.substr(eq + 1));
    param.kw_only = kw_only;
    if (!kw_only) ++n_positional_;
    params_.push_back(std::move(param));
  }
  defaults_.assign(params_.size(), nullptr);
}

std::string Signature::docstring(const char* doc, bool method) const {
  std::string short_name = name_.substr(name_.rfind('.') == std::string::npos ? 0 : name_.rfind('.') + 1);
  // The receiver comes first, so each later item can start with a comma. Annotations are left out
  // of this text.
  std::string s = short_name + (method ? "($self" : "($module");
  bool star = false;
  for (const Param& p : params_) {
    if (p.kw_only && !star) {
      s += ", *";
      star = true;
    }
    s += ", " + p.name;
    if (p.has_default()) s += "=" + p.default_text;
  }
  // CPython splits the docstring at this marker: the part before it becomes __text_signature__,
  // the rest __doc__.
  s += ")\n--\n\n";
  s += doc;
  return s;
}

PyObject* Signature::default_value(size_t i) const {
  // The cache owns this reference and never releases it, which lets the slots of every call borrow
  // it.
  if (!defaults_[i]) defaults_[i] = check(literal(params_[i].default_text)).release();
  return defaults_[i];
}

Args::Args(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames)
    : sig_(sig), self_(self) {
  const auto& params = sig.params();
  const size_t npos = sig.n_positional();
  slots_.assign(params.size(), nullptr);
  const std::string fname = sig.name() + "()";
  if (static_cast<size_t>(nargs) > npos) {
    size_t required = 0;
    for (size_t i = 0; i < npos; ++i)
      if (!params[i].has_default()) ++required;
    // For (a, b=1) called with three values this reads "takes from 1 to 2 positional arguments but
    // 3 were given".
    std::string takes = required == npos ? std::to_string(npos)
                                         : fmt::format("from {} to {}", required, npos);
    raise(PyExc_TypeError,
          fmt::format("{} takes {} positional argument{} but {} {} given", fname, takes,
                      npos == 1 && required == npos ? "" : "s", nargs, nargs == 1 ? "was" : "were"));
  }
  // Positional parameters precede the keyword-only ones in the list, so argument i belongs to slot
  // i.
  for (Py_ssize_t i = 0; i < nargs; ++i) slots_[static_cast<size_t>(i)] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* kname = PyUnicode_AsUTF8(key);
      // The conversion has already set the Python error, for instance for a name with a lone
      // surrogate.
      if (!kname) throw PyErrorSet{};
      size_t found = params.size();
      for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == kname) found = i;
      if (found == params.size())
        raise(PyExc_TypeError, fmt::format("{} got an unexpected keyword argument '{}'", fname, kname));
      if (slots_[found])
        raise(PyExc_TypeError, fmt::format("{} got multiple values for argument '{}'", fname, kname));
      // Vectorcall places keyword values after the positional ones, in the order of kwnames: with
      // two positional arguments the first keyword's value is args[2].
      slots_[found] = args[nargs + k];
    }
  }
  // Defaults go in only after the keywords are matched; filled earlier, they would make the
  // duplicate test above reject valid keywords.
  std::vector<std::string> missing_pos, missing_kw;
  for (size_t i = 0; i < params.size(); ++i) {
    if (slots_[i]) continue;
    if (params[i].has_default()) {
      slots_[i] = sig.default_value(i);
    } else {
      (params[i].kw_only ? missing_kw : missing_pos).push_back(params[i].name);
    }
  }
  auto report = [&](const std::vector<std::string>& names, const char* what) {
    raise(PyExc_TypeError, fmt::format("{} missing {} required {} argument{}: {}", fname, names.size(),
                                       what, names.size() == 1 ? "" : "s", join_names(names)));
  };
  if (!missing_pos.empty()) report(missing_pos, "positional");
  if (!missing_kw.empty()) report(missing_kw, "keyword-only");
}

namespace {
// Python's repr of a float from its shortest text at the value's own width: "75.0", "0.97".
std::string python_float(std::string text) {
  // "75" becomes "75.0", as literal() would otherwise build an int; "1e-05" and "inf" stay as they
  // are.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

DefaultText::DefaultText(double v) : literal(python_float(fmt::format("{}", v))), number(v) {}
// Formatting before widening matters: 0.1f prints as 0.1, but as a double it would print
// 0.10000000149011612.
DefaultText::DefaultText(float v) : literal(python_float(fmt::format("{}", v))), number(v) {}
DefaultText::DefaultText(const char* v) : literal(fmt::format("\"{}\"", v)) {}

std::string params_text(std::string_view text, const std::vector<DefaultText>& defaults) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each opening brace starts a placeholder; there is no escape for a literal one.
    if (text[i] != '{') {
      out.push_back(text[i]);
      continue;
    }
    size_t close = text.find('}', i);
    if (close == std::string_view::npos || next == defaults.size())
      throw std::logic_error(fmt::format("parameter list {}: more fields than defaults", text));
    std::string_view spec = text.substr(i + 1, close - i - 1);
    const DefaultText& d = defaults[next++];
    // A spec formats the number, not the literal: ":.3f" with 0.01 gives "0.010". It suits numeric
    // defaults only, since number stays 0 for texts and bools.
    if (spec.empty())
      out += d.literal;
    else
      out += fmt::format(fmt::runtime("{" + std::string(spec) + "}"), d.number);
    i = close;
  }
  if (next != defaults.size())
    throw std::logic_error(fmt::format("parameter list {}: more defaults than fields", text));
  return out;
}

void check_declaration(const Signature& sig, const Declared& d, std::vector<std::string>& errors) {
  // take() reads one slot per kind, so a surplus kind would read past the slots. The bare "*" is
  // not counted as a parameter.
  if (d.kinds.count != sig.params().size())
    errors.push_back(fmt::format("{}: {} kinds declared for {} parameters", sig.name(), d.kinds.count,
                                 sig.params().size()));
}

void register_function(FunctionEntry* e) {
  // Replaces the plain doc with the full docstring, so an entry must be registered only once.
  // ml_doc then points into that string, which must stay unchanged and alive while Python uses the
  // definition.
  e->doc = e->sig->docstring(e->doc.c_str(), false);
  e->def.ml_doc = e->doc.c_str();
  function_registry().push_back(e);
}

const std::vector<FunctionEntry*>& registered_functions() { return function_registry(); }

FunctionEntry* find_function(Module m, const char* name) {
  // Names are unique only per module here; if one is registered twice in a module, the first entry
  // is found.
  for (FunctionEntry* e : function_registry())
    if (e->module == m && std::strcmp(e->def.ml_name, name) == 0) return e;
  return nullptr;
}

}  // namespace kit
