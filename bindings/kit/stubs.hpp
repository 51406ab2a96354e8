// The type stubs (.pyi) of a module, printed from the registry: each parameter's type from its
// kind (or the type its parameter list writes), each result type from the declaration, each
// property's type from its field (or the type its table writes). The committed stubs are this
// text; scripts/dev/gen_stubs.py writes it and a test compares.
#pragma once

#include <string>
#include <vector>

#include "modules.hpp"

namespace kit {

struct StubModule {
  Module module;
  std::string doc;                        // the stub's docstring
  std::vector<const char*> functions;     // in the module's order
  std::vector<const char*> classes;       // in the module's order
  std::vector<const char*> submodules;    // attributes that are submodules
};

// The text of the module's .pyi file.
std::string stub_text(const StubModule& m);

}  // namespace kit
