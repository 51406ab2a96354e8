// The recipe submodule: opening and closing recipe runs on a project, listing them, and their
// replay scripts. Class Recipe.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "corpus/recipe_script.hpp"
#include "base/text.hpp"
#include "kit/class.hpp"

namespace base = vonel::base;
namespace corpus = vonel::corpus;

namespace {

// The field table supplies both the properties and the values for the repr, so the names in braces
// must match names in that table. list_recipes and get both return their rows through this object.
kit::Class<corpus::RecipeRun> recipe_class(
    kit::Module::recipe, "Recipe", "Python-side representation of one `recipe_run` row.",
    kit::Class<corpus::RecipeRun>::fields<corpus::kRecipeRunFields>(),
    kit::Class<corpus::RecipeRun>::repr_of<corpus::kRecipeRunFields>("Recipe(id={id}, name={name}, status={status})"));

// The local ProjectUse lives until the function returns, so the recipe is opened and its id
// converted within one use of the project. The id returned here is what `end` and
// `generate_script` expect.
PyObject* start(kit::ArgsOf<bindings::ProjectArg, kit::Text, kit::Opt<kit::Text>>& a) {
  auto [arg, name, parameters] = a.take();
  bindings::ProjectUse project(*arg);
  return kit::to_py(project->start_recipe(name, parameters)).release();
}
KIT_FUNCTION(recipe, start, "(project, name, parameters=None) -> int",
             "Opens a recipe block on the project and returns the new recipe id; pair it with "
             "`end`. While it is open, every processing run the project records carries its id.");

PyObject* end(kit::ArgsOf<bindings::ProjectArg, kit::Id, kit::Text, kit::Opt<kit::Text>>& a) {
  auto [arg, recipe_id, status, error_message] =
      a.take();
  // Checking the status before ProjectUse is built means that a status refused here reaches
  // neither the project nor the recipe row.
  corpus::check_recipe_end_status(status);
  bindings::ProjectUse project(*arg);
  // The message is handed on whatever the status is; nothing here drops it when the status is
  // 'ok'.
  project->end_recipe(recipe_id, status, error_message);
  Py_RETURN_NONE;
}
KIT_FUNCTION(recipe, end, "(project, recipe_id, status, error_message=None) -> None",
             "Closes a recipe block. `status` must be 'ok' or 'error'; `error_message` is "
             "recorded verbatim on 'error'.");

PyObject* list_recipes(kit::ArgsOf<bindings::ProjectArg>& a) {
  auto [arg] = a.take();
  bindings::ProjectUse project(*arg);
  return recipe_class.wrap_all(project->recipes()).release();
}
KIT_FUNCTION(recipe, list_recipes, "(project) -> list[Recipe]", "Lists all recipes in the project, in id order.");

// Lookup is by name, while `end` and `generate_script` take the id; the Recipe returned here links
// the two.
PyObject* get(kit::ArgsOf<bindings::ProjectArg, kit::Text>& a) {
  auto [arg, name] = a.take();
  bindings::ProjectUse project(*arg);
  return recipe_class.wrap(project->recipe_by_name(name)).release();
}
KIT_FUNCTION(recipe, get, "(project, name) -> Recipe", "Fetches a single recipe by name.");

// The engine gets the project itself as well as the id, since it must read the recipe's runs and
// also find the directory to write to.
PyObject* generate_script(kit::ArgsOf<bindings::ProjectArg, kit::Id>& a) {
  auto [arg, recipe_id] = a.take();
  bindings::ProjectUse project(*arg);
  return kit::to_py(corpus::recipe::generate_script(*project, recipe_id)).release();
}
KIT_FUNCTION(recipe, generate_script, "(project, recipe_id) -> str",
             "Generates a runnable `.py` script from the recipe's linked `processing_run` rows, "
             "writes it to `<project>/recipes/<name>.py` (creating the directory if absent) and "
             "returns the path.");

// The path is worked out from the project root and the name alone. The name is not looked up among
// the recorded recipes here, so getting a path back does not show that such a recipe exists.
PyObject* script_path(kit::ArgsOf<bindings::ProjectArg, kit::Text>& a) {
  auto [arg, name] = a.take();
  bindings::ProjectUse project(*arg);
  return kit::to_py(corpus::recipe::script_path(project->root(), name)).release();
}
KIT_FUNCTION(recipe, script_path, "(project, name) -> str",
             "The conventional path of a recipe's `.py` script, whether or not the file exists; "
             "the file is neither created nor touched.");

}  // namespace
