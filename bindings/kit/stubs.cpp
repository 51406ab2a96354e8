/*
 * Turns the registered functions and classes of one module into the text of its type stub.
 * stub_text renders the body first and then searches it for names, so that the imports and aliases
 * placed above follow from what was printed. Functions, constructors and methods share one path:
 * stub_params builds the parameter strings and def_text lays them out. A missing type throws
 * std::logic_error, so an incomplete stub is not produced.
 */
#include "kit/stubs.hpp"

#include <cstring>
#include <regex>
#include <stdexcept>

#include "kit/class.hpp"
#include "kit/function.hpp"

namespace kit {

namespace {

constexpr size_t kLineLength = 110;

// "name: type = default" for each parameter, with "*" before the keyword-only ones.
std::vector<std::string> stub_params(const Signature& sig, const Declared& d, bool method) {
  // Matched to sig.params() by index; a type written in the parameter list wins over the kind's.
  std::vector<std::string> kinds = d.kinds.annotations();
  std::vector<std::string> out;
  if (method) out.push_back("self");
  bool star = false;
  for (size_t i = 0; i < sig.params().size(); ++i) {
    const Param& p = sig.params()[i];
    if (p.kw_only && !star) {
      out.push_back("*");
      star = true;
    }
    std::string type = !p.annotation.empty() ? p.annotation : i < kinds.size() ? kinds[i] : "";
    if (type.empty()) throw std::logic_error(sig.name() + ": no type for " + p.name);
    std::string text = p.name + ": " + type;
    if (p.has_default()) text += " = " + p.default_text;
    out.push_back(std::move(text));
  }
  return out;
}

std::string result_of(const Signature& sig, const Declared& d) {
  std::string r = d.result ? d.result() : sig.returns();
  if (r.empty()) throw std::logic_error(sig.name() + ": no result type");
  return r;
}

// A docstring as the stubs write it: the text after the signature header ("...\n--\n\n"), in
// triple quotes, its later lines indented like the body; empty when there is no text.
std::string doc_text(const std::string& indent, const std::string& doc) {
  std::string text = doc;
  // The marker is 5 characters long: in "f(x)\n--\n\nHello" it is found at 4, so 9 characters go
  // and "Hello" stays. Text without it is kept whole.
  if (size_t k = text.find("\n--\n\n"); k != std::string::npos) text.erase(0, k + 5);
  if (text.empty()) return {};
  std::string out = indent + "\"\"\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Besides backslashes, a quote is escaped where it would end the literal early: as the last
    // character, next to the closing quotes, or at the start of three in a row. A text ending in
    // "hi" thus gets a backslash before its final quote only.
    if (c == '\\' || (c == '"' && (i + 1 == text.size() || text.compare(i, 3, "\"\"\"") == 0))) out += '\\';
    out += c;
    // Blank lines and the end of the text get no indent, which avoids trailing spaces.
    if (c == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += indent;
  }
  return out + "\"\"\"\n";
}

// One def, on one line where it fits, else its parameters on one indented line, else one a line;
// its body is its docstring where it has one.
std::string def_text(const std::string& indent, const std::string& name,
                     const std::vector<std::string>& params, const std::string& result,
                     const std::string& doc = {}) {
  std::string joined;
  for (const std::string& p : params) joined += (joined.empty() ? "" : ", ") + p;
  const std::string inner = indent + "    ";
  const std::string body = doc_text(inner, doc);
  std::string head = indent + "def " + name + "(";
  std::string tail = ") -> " + result + (body.empty() ? ": ...\n" : ":\n" + body);
  // Only the tail's first line counts towards the width, so a long docstring does not force a
  // wrap. For "def f(x: int) -> int: ..." the sum is 6 + 6 + 13 = 25, well within the limit.
  const size_t first_line = tail.find('\n');
  if (head.size() + joined.size() + first_line <= kLineLength) return head + joined + tail;
  if (inner.size() + joined.size() <= kLineLength) return head + "\n" + inner + joined + "\n" + indent + tail;
  std::string out = head + "\n";
  for (const std::string& p : params) out += inner + p + ",\n";
  return out + indent + tail;
}

std::string class_text(const ClassBase& c) {
  std::string out = "@final\nclass " + std::string(c.name()) + ":\n";
  std::string body = doc_text("    ", c.doc());
  if (const Signature* ctor = c.constructor()) {
    auto params = stub_params(*ctor, c.constructor_declared(), true);
    body += def_text("    ", "__init__", params, "None");
  }
  for (const auto& p : c.properties()) {
    if (p.annotation.empty()) throw std::logic_error(std::string(c.name()) + "." + p.name + ": no type");
    body += "    @property\n" + def_text("    ", p.name, {"self"}, p.annotation, p.doc);
  }
  // Methods are kept in one list for all classes and matched by comparing the name's text, so they
  // appear in registration order.
  for (MethodEntry* m : registered_methods())
    if (std::strcmp(m->class_name, c.name()) == 0)
      body += def_text("    ", m->def.ml_name, stub_params(*m->sig, m->declared, true),
                       result_of(*m->sig, m->declared), m->doc);
  return out + (body.empty() ? "    ...\n" : body);
}

// Whole words only: "np" matches in "np.ndarray" but not in "input". The word goes into the
// pattern unescaped, so it must be a plain identifier.
bool uses(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("\\b" + word + "\\b"));
}

}  // namespace

std::string stub_text(const StubModule& m) {
  std::string body;
  for (const char* name : m.functions) {
    FunctionEntry* e = find_function(m.module, name);
    // A listed name with no registry entry is left out of the stub without an error.
    if (!e) continue;
    body += def_text("", name, stub_params(*e->sig, e->declared, false), result_of(*e->sig, e->declared),
                     e->doc);
  }
  for (const char* name : m.classes) {
    ClassBase* c = find_class(m.module, name);
    if (!c) continue;
    body += "\n" + class_text(*c);
  }

  // The header: what the body uses, and nothing else.
  std::string typing;
  // "_F" in the body needs TypeVar for its alias below, although the body itself may not mention
  // TypeVar.
  for (const char* t : {"Sequence", "TypeVar", "final"})
    if (uses(body, t) || (std::strcmp(t, "TypeVar") == 0 && uses(body, "_F")))
      typing += (typing.empty() ? "" : ", ") + std::string(t);
  std::string out = "\"\"\"" + m.doc + "\"\"\"\n" + "from __future__ import annotations\n\n";
  if (uses(body, "_PathLike")) out += "import os\n";
  if (!typing.empty()) out += "from typing import " + typing + "\n";
  if (uses(body, "np")) out += "\nimport numpy as np\nimport numpy.typing as npt\n";
  std::string parent;
  // Another module's stub imports the native classes it mentions from the parent package; the
  // native stub defines its own and needs no import.
  for (ClassBase* c : registered_classes())
    if (m.module != Module::native && c->module() == Module::native && uses(body, c->name()))
      parent += (parent.empty() ? "" : ", ") + std::string(c->name());
  if (!parent.empty()) out += "\nfrom . import " + parent + "\n";
  if (!m.submodules.empty()) {
    out += "\n";
    // The repeated name ("x as x") is how a stub marks an import as re-exported to type checkers.
    for (const char* s : m.submodules) out += "from . import " + std::string(s) + " as " + s + "\n";
  }
  std::string aliases;
  // Aliases follow the imports because they refer to os and TypeVar.
  if (uses(body, "_PathLike")) aliases += "_PathLike = str | os.PathLike[str]\n";
  if (uses(body, "_F")) aliases += "_F = TypeVar(\"_F\")\n";
  if (!aliases.empty()) out += "\n" + aliases;
  return out + "\n" + body;
}

}  // namespace kit
