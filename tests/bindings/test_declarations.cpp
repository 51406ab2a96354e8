// The kit's start-up check of declarations: a body whose kinds and parameter list differ in number
// is reported by declaration_errors (the module's start-up step refuses to load then), before any
// call reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/class.hpp"
#include "kit/function.hpp"

const char* kit::module_full_name(Module) { return "kit_test"; }

namespace {

PyObject* matched(kit::ArgsOf<kit::Size, kit::F32>& a) {
  auto [n, sigma] = a.take();
  return kit::to_py(static_cast<double>(n) * sigma).release();
}
KIT_FUNCTION(native, matched, "(n, *, sigma=1.0) -> float", "Two kinds for two parameters.");

PyObject* one_short(kit::ArgsOf<kit::Size>& a) {
  auto [n] = a.take();
  return kit::to_py(n).release();
}
KIT_FUNCTION(native, one_short, "(n, sigma) -> int", "One kind for two parameters.");

PyObject* no_arguments(kit::Args&) { return kit::none().release(); }
KIT_FUNCTION(native, no_arguments, "(extra) -> None", "No kinds for one parameter.");

struct Held {
  int value = 0;
};
kit::Class<Held> held_class(kit::Module::native, "Held", "A test class.");
PyObject* method_matched(kit::ArgsOf<kit::Id>& a) {
  auto [id] = a.take();
  return kit::to_py(id).release();
}
KIT_METHOD(Held, method_matched, "(id) -> int", "One kind for one parameter.");
PyObject* new_held(kit::ArgsOf<kit::Id, kit::Id>& a) {
  auto [x, y] = a.take();
  return kit::to_py(x + y).release();
}
const bool kConstructor = (held_class.set_constructor("(x)", new_held), true);

TEST(Declarations, MismatchedKindsAreReportedAtStartUp) {
  EXPECT_EQ(kit::declaration_errors(),
            (std::vector<std::string>{"one_short: 1 kinds declared for 2 parameters",
                                      "no_arguments: 0 kinds declared for 1 parameters",
                                      "Held: 2 kinds declared for 1 parameters"}));
}

TEST(Declarations, ParameterListsCarryStubTypesApart) {
  kit::Signature sig("f", "(a, b: tuple[int, str] = None, *, c=1) -> list[int]");
  ASSERT_EQ(sig.params().size(), 3u);
  EXPECT_EQ(sig.returns(), "list[int]");
  EXPECT_EQ(sig.params()[1].annotation, "tuple[int, str]");
  EXPECT_EQ(sig.params()[1].default_text, "None");
  EXPECT_TRUE(sig.params()[2].kw_only);
  // the text signature shows neither the types nor the result
  EXPECT_EQ(sig.docstring("Doc.", false), "f($module, a, b=None, *, c=1)\n--\n\nDoc.");
}

}  // namespace
