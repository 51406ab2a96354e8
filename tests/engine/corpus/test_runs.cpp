// Processing runs and recipe runs through corpus::Project, and the pieces of replay scripts:
// Python literals and the path scan of a run's parameters.
#include <gtest/gtest.h>

#include "corpus/project.hpp"
#include "corpus/recipe_script.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
using vonel::corpus::ProcessingRunKind;
using vonel::corpus::ProcessingRunSpec;
using vonel::corpus::ProcessingRunStatus;
using vonel::corpus::Project;
namespace recipe = vonel::corpus::recipe;
namespace fs = std::filesystem;

namespace {

// Writes processing runs and recipe runs through the project handle and reads them back, either
// with the handle's own getters or as raw column text over SQL. The database tests share the
// fixture's project, in which bundle 1 exists, while the script tests need no project and call the
// recipe functions directly on literal inputs. A run is linked to whichever recipe the handle
// holds open when it is recorded, so a recipe must be started first and stays active until it is
// ended successfully.
class RunTest : public corpus_test::ProjectWithBundle {
 protected:
  std::string text(const std::string& sql, int64_t id) {
    // SQL NULL is turned into the word NULL, so a single string comparison can check both stored
    // text and an absent value.
    return p().conn().prepare(sql).bind(id).one<std::optional<std::string>>().value_or("NULL");
  }
};

}  // namespace

TEST_F(RunTest, RecordProcessingRunStoresEveryColumn) {
  ProcessingRunSpec spec;
  spec.bundle_id = 1;
  spec.kind = ProcessingRunKind::CriterionRun;
  spec.processor_id = "vonel.criteria";
  spec.input_tier_ids = {3, 17, -4};
  spec.output_signal_ids = {9};
  spec.weights_checksum = "abc";
  spec.status = ProcessingRunStatus::Partial;
  spec.error_message = "half done";
  const int64_t id = p().record_processing_run(spec);
  EXPECT_EQ(text("SELECT input_tier_ids FROM processing_run WHERE id = ?1", id), "[3,17,-4]");
  // The test never fills output_tier_ids; an empty list is stored as SQL NULL, not as the text [].
  // id_list_json({}) gives nullopt in the same way.
  EXPECT_EQ(text("SELECT output_tier_ids FROM processing_run WHERE id = ?1", id), "NULL");
  EXPECT_EQ(text("SELECT output_signal_ids FROM processing_run WHERE id = ?1", id), "[9]");
  // In SQL, || yields NULL as soon as one operand is NULL, so losing one of these four columns
  // would turn the whole text into NULL.
  EXPECT_EQ(text("SELECT kind || ' ' || status || ' ' || error_message || ' ' || weights_checksum "
                 "FROM processing_run WHERE id = ?1", id),
            "criterion_run partial half done abc");
  EXPECT_EQ(text("SELECT recipe_run_id FROM processing_run WHERE id = ?1", id), "NULL");
  auto row = p().get_processing_run(id);
  ASSERT_TRUE(row);
  // The test sets neither a version nor any times, so these values are filled in while recording,
  // and the finish time equals the start time.
  EXPECT_EQ(row->processor_version, "0.4.0");
  EXPECT_EQ(row->finished_at, row->started_at);

  // Only the bundle id differs from the spec that was just accepted, so the refusal can be put
  // down to bundle 99.
  spec.bundle_id = 99;
  EXPECT_EQ(vonel::corpus::id_list_json({}), std::nullopt);
  try {
    p().record_processing_run(spec);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Sqlite);
  }
}

// A refused UPDATE leaves the row open, so the handle must keep the recipe open too: runs
// recorded afterwards still belong to it, and it can still be closed properly.
TEST_F(RunTest, EndRecipeForgetsTheRunOnlyAfterTheUpdate) {
  const int64_t r = p().start_recipe("trial", std::nullopt);
  EXPECT_THROW(p().end_recipe(r, "done", std::nullopt), EngineError);  // refused by the column
  EXPECT_EQ(p().active_recipe(), r);
  EXPECT_EQ(p().recipe_by_name("trial").status, "in_progress");
  ProcessingRunSpec spec;
  spec.bundle_id = 1;
  spec.processor_id = "x";
  // The spec names no recipe; the link to r can only come from the recipe the handle still holds
  // open.
  const int64_t run = p().record_processing_run(spec);
  ASSERT_EQ(p().processing_runs_for_recipe(r).size(), 1u);
  EXPECT_EQ(p().processing_runs_for_recipe(r)[0].id, run);

  // Unlike "done", the status "error" is accepted, so this second attempt updates the row and
  // clears the active recipe.
  p().end_recipe(r, "error", "boom");
  EXPECT_EQ(p().active_recipe(), std::nullopt);
  auto row = p().recipe_by_name("trial");
  EXPECT_EQ(row.status, "error");
  EXPECT_EQ(row.error_message, "boom");
  EXPECT_TRUE(row.completed_at);
}

TEST_F(RunTest, ReopeningForgetsTheOpenRecipeButNotItsRow) {
  // Copied by value, because the project that supplied the path is destroyed before the path is
  // used to reopen it.
  const fs::path root = p().root();
  const int64_t r = p().start_recipe("left open", "{\"k\": 1}");
  project_.reset();
  project_.emplace(Project::open(root));
  // The open recipe belongs to the handle and is not restored from a row that still says
  // in_progress.
  EXPECT_EQ(p().active_recipe(), std::nullopt);
  auto row = p().recipe_by_name("left open");
  EXPECT_EQ(row.id, r);
  EXPECT_EQ(row.status, "in_progress");
  EXPECT_EQ(row.parameters, "{\"k\": 1}");
  EXPECT_EQ(row.vonel_version, "0.4.0");
}

TEST(RecipeScript, PythonLiteralsMatchTheQuotedFormForPrintableText) {
  for (const char* s : {"", "plain", "/data/take 1.wav", "C:\\corpora\\a.eaf", "say \"hi\"",
                        "it's", "tab\there", "line\nbreak", "\u00e9t\u00e9 \u4e2d"})
    EXPECT_EQ(recipe::python_literal(s), vonel::base::quoted(s)) << s;
}

TEST(RecipeScript, PythonLiteralsEscapeWhatCouldBreakTheSource) {
  struct Case {
    // std::string rather than a char pointer, because the first input holds a NUL byte that would
    // end a C string after "a".
    std::string in, out;
  } cases[] = {
      {std::string("a\0" "1", 3), "\"a\\x001\""},  // never "\0" then "1", which reads as "\01"
      {"\x1b[0m", "\"\\x1b[0m\""},
      {"\r\n", "\"\\r\\n\""},
      {"\x7f\u0085", "\"\\x7f\\x85\""},
      {"a\u2028b\u2029", "\"a\\u2028b\\u2029\""},
      {"\xff", "\"\ufffd\""},  // invalid UTF-8 cannot reach the file
  };
  for (const Case& c : cases) EXPECT_EQ(recipe::python_literal(c.in), c.out);
}

TEST(RecipeScript, PathParameterScan) {
  // An empty result means no string value was found, as with a missing key or the number 42.
  // Damaged input is read as far as it goes: an unterminated value gives the text up to the end,
  // and the first path wins over later ones.
  struct Case {
    const char* params;
    const char* path;
  } cases[] = {
      {R"({"path": "/data/a.eaf", "x": 1})", "/data/a.eaf"},
      {R"({"x": 1, "path":"/b"})", "/b"},
      {"{\"path\":\u3000 \"/c\"}", "/c"},
      {R"({"path": "C:\\corpora\\a.eaf"})", "C:\\corpora\\a.eaf"},
      {R"({"path": "say \"hi\"\n"})", "say \"hi\"\n"},
      // JSON escapes as the import writes them come back as the characters they stand for
      {R"({"path": "/a\u0001b\tc\/d"})", "/a\x01" "b\tc/d"},
      {R"({"path": "/\u00e9\ud83d\ude00\ud800x"})", "/\u00e9\U0001F600\uFFFDx"},
      {R"({"path": "/bad\u12"})", "/badu12"},
      {R"({"path": 42})", ""},
      {R"({"other": "/x"})", ""},
      {R"({"path": "/unterminated)", "/unterminated"},
      {R"({"path": "/ends\)", "/ends"},
      {R"({"path": "/first"} {"path": "/second"})", "/first"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(recipe::extract_path_param(c.params), c.path) << c.params;
}

TEST(RecipeScript, ScriptPathIsFileNameSafe) {
  EXPECT_EQ(recipe::script_path("root", "a/b c"), fs::path("root/recipes/a_b_c.py"));
  EXPECT_EQ(recipe::script_path("root", ""), fs::path("root/recipes/_.py"));
  // One underscore replaces the whole accented letter, although it takes two bytes in UTF-8.
  EXPECT_EQ(recipe::script_path("root", "\u00e9t\u00e9"), fs::path("root/recipes/_t_.py"));
  // Dots are kept but the slash is replaced, so the name stays a single component inside recipes.
  EXPECT_EQ(recipe::script_path("root", "../up"), fs::path("root/recipes/.._up.py"));
}
