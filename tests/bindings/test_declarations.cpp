// The kit's start-up check of declarations: a body whose kinds and parameter list differ in number
// is reported by declaration_errors (the module's start-up step refuses to load then), before any
// call reaches it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/class.hpp"
#include "kit/function.hpp"

// The kit declares this function and the test supplies it; the argument is ignored, so every
// module goes by the same name.
const char* kit::module_full_name(Module) { return "kit_test"; }

namespace {

// The control case: two kinds for n and sigma, so the start-up check must stay silent about it.
// The bare * in the list is a marker, not a third parameter.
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

// Taking plain kit::Args declares no kinds, which counts as 0 against the one parameter in the
// list.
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
// The comma expression gives the call a value to initialise a constant with, so the constructor is
// registered during static initialisation, before any test runs. Its two kinds against the single
// x are the mismatch.
const bool kConstructor = (held_class.set_constructor("(x)", new_held), true);

// The whole list is compared, so this also proves that matched and method_matched are not
// reported. A constructor's mismatch goes under its class, Held, not under the function new_held.
// Another mismatched declaration in this file would have to be added here.
TEST(Declarations, MismatchedKindsAreReportedAtStartUp) {
  EXPECT_EQ(kit::declaration_errors(),
            (std::vector<std::string>{"one_short: 1 kinds declared for 2 parameters",
                                      "no_arguments: 0 kinds declared for 1 parameters",
                                      "Held: 2 kinds declared for 1 parameters"}));
}

TEST(Declarations, ParameterListsCarryStubTypesApart) {
  // The comma inside tuple[int, str] must not split b in two, and the * only makes c keyword-only,
  // so three parameters are expected.
  kit::Signature sig("f", "(a, b: tuple[int, str] = None, *, c=1) -> list[int]");
  ASSERT_EQ(sig.params().size(), 3u);
  EXPECT_EQ(sig.returns(), "list[int]");
  EXPECT_EQ(sig.params()[1].annotation, "tuple[int, str]");
  EXPECT_EQ(sig.params()[1].default_text, "None");
  EXPECT_TRUE(sig.params()[2].kw_only);
  // the text signature shows neither the types nor the result
  EXPECT_EQ(sig.docstring("Doc.", false), "f($module, a, b=None, *, c=1)\n--\n\nDoc.");
}

// A record declared as a table of its fields gives a class its properties and its repr.
struct Row {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> label;
  std::optional<int64_t> parent;
  double start = 0;
  double end = 0;
  bool closed = false;
};
inline constexpr auto kRowFields = vonel::base::field_table(
    vonel::base::field("id", &Row::id, "Row id."), vonel::base::field("name", &Row::name, "Its name."),
    vonel::base::field("label", &Row::label, "Label, or None."),
    vonel::base::field("parent", &Row::parent, "Parent, or None."),
    vonel::base::field("start", &Row::start, "Start."), vonel::base::field("end", &Row::end, "End."),
    vonel::base::field("closed", &Row::closed, "Whether closed."));

TEST(Declarations, RecordTablesGivePropertiesInTheirOrderWithComputedOnesPlaced) {
  using C = kit::Class<Row>;
  // One getter serves both entries below: only names, docs and types are compared, so what it
  // returns does not matter.
  PyObject* (*length)(const Row&) = [](const Row&) { return kit::none().release(); };
  // "name" matches a field, so its entry replaces that getter in place; the null doc keeps the
  // field's own, while the type turns from str to int. "span" is new, and its last value puts it
  // right after "end": seven fields give eight properties, with span at index 6.
  const std::vector<C::Prop> props =
      C::fields<kRowFields>({{"name", length, nullptr, "int"}, {"span", length, "end - start.", "float", "end"}});
  std::vector<std::string> names, docs, types;
  for (const C::Prop& p : props) {
    names.push_back(p.name);
    docs.push_back(p.doc);
    types.push_back(p.annotation);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "label", "parent", "start", "end", "span", "closed"}));
  EXPECT_EQ(docs[1], "Its name.");  // a replaced getter keeps the field's doc
  EXPECT_EQ(docs[6], "end - start.");
  EXPECT_EQ(types, (std::vector<std::string>{"int", "int", "str | None", "int | None", "float", "float", "float",
                                             "bool"}));
  // Both a new property without a place and one placed after an unknown field are refused.
  EXPECT_THROW(C::fields<kRowFields>({{"nothing", length, nullptr, "int"}}), std::logic_error);
  EXPECT_THROW(C::fields<kRowFields>({{"x", length, "X.", "int", "nothing"}}), std::logic_error);
}

TEST(Declarations, RecordTablesGiveReprsInTheReprNotation) {
  using C = kit::Class<Row>;
  const C::Repr repr = C::repr_of<kRowFields>(
      "Row(id={id}, name={name}, label={label}, parent={parent}, [{start}, {end}], closed={closed})");
  // Texts are quoted with inner quotes escaped, a present optional is wrapped in Some, and the
  // whole double 1.0 prints as 1.
  EXPECT_EQ(repr(Row{3, "a \"b\"", std::nullopt, 7, 1.0, 1.5, true}),
            "Row(id=3, name=\"a \\\"b\\\"\", label=None, parent=Some(7), [1, 1.5], closed=true)");
  // An empty name still shows its quotes, and a double keeps as many digits as it needs to read
  // back exactly: 0.30000000000000004 is not shortened to 0.3.
  EXPECT_EQ(repr(Row{-1, "", "x", std::nullopt, 0.1, 0.30000000000000004, false}),
            "Row(id=-1, name=\"\", label=Some(\"x\"), parent=None, [0.1, 0.30000000000000004], closed=false)");
  // A placeholder that names no field is refused when the class is made, not when a repr is asked.
  EXPECT_THROW(C::repr_of<kRowFields>("Row(id={id}, size={size})"), std::logic_error);
  // A placeholder whose brace is never closed is refused in the same way.
  EXPECT_THROW(C::repr_of<kRowFields>("Row(id={id"), std::logic_error);
}

}  // namespace
