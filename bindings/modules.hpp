// The modules that bindings register into: vonel._native and its submodules. The kit keys its
// registries by these values and knows nothing else of them; module.cpp names them and decides
// their order.
#pragma once

namespace kit {

enum class Module { native, live, recipe, refdist, ml };

// "vonel._native" or "vonel._native.<sub>" (defined in module.cpp).
const char* module_full_name(Module m);

}  // namespace kit
