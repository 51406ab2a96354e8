// The lab notebook: observations, measurements and decisions noted while a study is defined, and
// their promotion into rubric guidance, stamped on the entry so that a rule's origin stays on
// record. (Promotion into a criterion is the criteria layer's, beside the criterion store.)
#include <fmt/format.h>

#include "corpus/project.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// The field list that names the columns here also drives read_record below, so the SELECT order
// and the reader change together when a field is added.
const std::string kEntryColumns = base::column_list(kNotebookEntryFields);

NotebookEntry read_entry(const db::Row& r) { return db::read_record(r, kNotebookEntryFields); }

// Text made up only of Unicode white space counts as empty. The trimmed copy serves the test
// alone: callers store the text as it was given, with its outer spaces.
void require_text(std::string_view text) {
  if (base::trim_unicode_space(text).empty()) throw EngineError::corpus("notebook entry text is empty");
}

}  // namespace

// Both checks run before the INSERT, so a refused entry leaves no row. A spec without a kind is
// filed as an "observation", and that default passes through the same check as a given kind.
int64_t Project::add_notebook_entry(const NotebookEntrySpec& spec) {
  const std::string kind = spec.kind.value_or("observation");
  require_one_of("notebook kind", kind, kNotebookKinds);
  require_text(spec.text);
  return conn_
      .prepare("INSERT INTO notebook_entry (target_type, kind, text, measurement, bundle_id) VALUES (?1, ?2, ?3, "
               "?4, ?5) RETURNING id")
      .bind(spec.target_type, kind, spec.text, spec.measurement, spec.bundle_id)
      .one<int64_t>();
}

// Newest first, taken from the id and not from a timestamp, so editing or promoting an old entry
// does not move it up the list.
std::vector<NotebookEntry> Project::notebook_entries(const std::optional<std::string>& target_type) {
  if (target_type)
    return conn_
        .prepare(fmt::format("SELECT {} FROM notebook_entry WHERE target_type = ?1 ORDER BY id DESC", kEntryColumns))
        .bind(*target_type)
        .all(read_entry);
  return conn_.prepare(fmt::format("SELECT {} FROM notebook_entry ORDER BY id DESC", kEntryColumns)).all(read_entry);
}

std::optional<NotebookEntry> Project::get_notebook_entry(int64_t id) {
  return conn_.prepare(fmt::format("SELECT {} FROM notebook_entry WHERE id = ?1", kEntryColumns))
      .bind(id)
      .optional(read_entry);
}

// For callers that cannot go on without the entry: a missing id throws here, where
// get_notebook_entry returns nullopt.
NotebookEntry Project::notebook_entry(int64_t id) {
  std::optional<NotebookEntry> entry = get_notebook_entry(id);
  if (!entry) throw EngineError::corpus(fmt::format("no notebook entry with id {}", id));
  return std::move(*entry);
}

// Replaces the text and the measurement together. Passing nullopt clears a stored measurement; a
// caller that means to keep it must pass it again.
void Project::update_notebook_entry(int64_t id, std::string_view text, const std::optional<std::string>& measurement) {
  require_text(text);
  const int64_t changed = conn_.execute(
      "UPDATE notebook_entry SET text = ?1, measurement = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?3",
      text, measurement, id);
  // The UPDATE matches on id alone, so zero changed rows means that the id does not exist. Writing
  // the same text again still counts as a change.
  if (changed == 0) throw EngineError::corpus(fmt::format("no notebook entry with id {}", id));
}

// Unlike an update, deleting an id that does not exist is no error.
void Project::delete_notebook_entry(int64_t id) { conn_.execute("DELETE FROM notebook_entry WHERE id = ?1", id); }

// Opens no transaction of its own, so it joins the one its caller holds. It does not report an
// unknown entry_id; the caller below has already loaded the entry.
void Project::stamp_notebook_promotion(int64_t entry_id, std::string_view promoted_kind,
                                       std::string_view promoted_ref) {
  conn_.execute(
      "UPDATE notebook_entry SET promoted_kind = ?1, promoted_ref = ?2, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3",
      promoted_kind, promoted_ref, entry_id);
}

// Adds to the tier's guidance instead of replacing it: a description "A" and an entry "B" give
// "A\nB", while a missing or blank description gives just "B". An earlier promotion is not looked
// for, so promoting the same entry twice appends its text twice.
void Project::promote_entry_to_rubric_guidance(int64_t entry_id) {
  const NotebookEntry entry = notebook_entry(entry_id);
  std::optional<RubricTier> tier = rubric_tier(entry.target_type);
  std::string description = entry.text;
  if (tier && tier->description && !base::trim_unicode_space(*tier->description).empty())
    description = *tier->description + "\n" + entry.text;
  // The guidance and the stamp that records where it came from go together.
  db::Transaction tx(conn_);
  // set_rubric_tier overwrites the closed flag as well as the description, so the current flag is
  // passed back in. A tier name new to the rubric starts open. Without a rubric this call throws,
  // and the entry stays unstamped.
  set_rubric_tier(entry.target_type, description, tier && tier->closed_vocabulary);
  stamp_notebook_promotion(entry_id, "rubric_guidance", entry.target_type);
  tx.commit();
}

}  // namespace vonel::corpus
