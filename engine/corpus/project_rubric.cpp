// The rubric: its header row, the status vocabulary, per-tier-name settings and controlled
// vocabularies, and the checks that annotation writes run against them. The rubric's id is the
// constant 1 in every statement.
#include <fmt/format.h>

#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::corpus {

namespace {

// Shared by the setters that write under the rubric row, which must exist before statuses, tier
// settings or vocabularies can be stored.
constexpr const char* kNoRubric = "no rubric defined; call set_rubric first";

StatusDef read_status(const db::Row& r) { return db::read_record(r, kStatusDefFields); }
VocabEntry read_entry(const db::Row& r) { return db::read_record(r, kVocabEntryFields); }

// The three SELECTs are built once, from the same field lists that the readers use. Ordering by
// sort_order and then value keeps a fixed order when entries share a sort_order.
const std::string kSelectRubric = "SELECT " + base::column_list(kRubricFields) + " FROM rubric WHERE id = 1";
const std::string kSelectStatuses = "SELECT " + base::column_list(kStatusDefFields) +
                                    " FROM rubric_status WHERE rubric_id = 1 ORDER BY sort_order, value";
const std::string kSelectVocabulary = "SELECT " + base::column_list(kVocabEntryFields) +
                                      " FROM controlled_vocabulary WHERE rubric_tier_id = ?1 ORDER BY sort_order, value";

}  // namespace

// Creates the single rubric row or overwrites it in place. Guidelines are replaced even by
// nullopt, and the version is stored as given, never counted up here. Statuses, tier settings and
// vocabularies stay as they were.
Rubric Project::set_rubric(std::string_view name, int64_t version,
                           const std::optional<std::string>& guidelines) {
  conn_.execute(
      "INSERT INTO rubric (id, name, version, guidelines, updated_at) VALUES (1, ?1, ?2, ?3, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "version = excluded.version, guidelines = excluded.guidelines, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      name, version, guidelines);
  // Read back, not assembled from the arguments, so that the result carries the updated_at that
  // SQLite wrote.
  std::optional<Rubric> stored = rubric();
  if (!stored) throw EngineError::corpus("rubric missing after upsert");
  return std::move(*stored);
}

std::optional<Rubric> Project::rubric() {
  return conn_
      .prepare(kSelectRubric)
      .optional([](const db::Row& r) { return db::read_record(r, kRubricFields); });
}

// Replaces the whole list, so a status left out of the argument is gone afterwards. An empty list
// is accepted, and from then on check_status refuses every status, since it finds none to match.
void Project::set_rubric_statuses(const std::vector<StatusDef>& statuses) {
  if (!rubric()) throw EngineError::corpus(kNoRubric);
  // One unit: a refused element (a repeated value) must not leave the old list deleted.
  db::Transaction tx(conn_);
  conn_.execute("DELETE FROM rubric_status WHERE rubric_id = ?1", int64_t{1});
  // The statement stays prepared in the connection's cache between elements.
  for (const StatusDef& s : statuses)
    conn_.execute(
        "INSERT INTO rubric_status (rubric_id, value, description, sort_order) VALUES (?1, ?2, ?3, ?4)",
        int64_t{1}, s.value, s.description, s.sort_order);
  tx.commit();
}

std::vector<StatusDef> Project::rubric_statuses() {
  return conn_
      .prepare(kSelectStatuses)
      .all(read_status);
}

// Inserts or updates the settings of one tier name. ON CONFLICT DO UPDATE keeps the existing row
// and its id, which the controlled_vocabulary rows refer to, so changing the settings does not
// detach the vocabulary. A nullopt description clears the stored one.
RubricTier Project::set_rubric_tier(std::string_view tier_name,
                                    const std::optional<std::string>& description, bool closed) {
  if (!rubric()) throw EngineError::corpus(kNoRubric);
  conn_.execute(
      "INSERT INTO rubric_tier (rubric_id, tier_name, description, closed_vocabulary) VALUES (?1, "
      "?2, ?3, ?4) ON CONFLICT(rubric_id, tier_name) DO UPDATE SET description = "
      "excluded.description, closed_vocabulary = excluded.closed_vocabulary",
      int64_t{1}, tier_name, description, int64_t{closed ? 1 : 0});
  std::optional<RubricTier> stored = rubric_tier(tier_name);
  if (!stored) throw EngineError::corpus("rubric_tier missing after upsert");
  return std::move(*stored);
}

std::optional<RubricTier> Project::rubric_tier(std::string_view tier_name) {
  return conn_
      .prepare("SELECT id, tier_name, description, closed_vocabulary FROM rubric_tier WHERE "
               "rubric_id = 1 AND tier_name = ?1")
      .bind(tier_name)
      .optional([](const db::Row& r) {
        // Filled by position from the hand-written SELECT above: a column added or moved there
        // needs the same change here.
        return RubricTier{r.get<int64_t>(0), r.get<std::string>(1),
                          r.get<std::optional<std::string>>(2), r.get<bool>(3)};
      });
}

// Fetches only the id, for the vocabulary methods, which need the key and not the settings.
std::optional<int64_t> Project::rubric_tier_id(std::string_view tier_name) {
  return conn_.prepare("SELECT id FROM rubric_tier WHERE rubric_id = 1 AND tier_name = ?1")
      .bind(tier_name)
      .optional<int64_t>();
}

// Replaces the vocabulary of one tier name and creates its settings row if there is none. A row
// created here is open, so its values are advice until set_rubric_tier closes the tier; an
// existing row keeps its flag and description.
void Project::set_controlled_vocabulary(std::string_view tier_name,
                                        const std::vector<VocabEntry>& entries) {
  if (!rubric()) throw EngineError::corpus(kNoRubric);
  // One unit, as for the statuses; a rubric tier created here goes too when an entry is refused.
  db::Transaction tx(conn_);
  std::optional<int64_t> id = rubric_tier_id(tier_name);
  if (!id) {
    conn_.execute("INSERT INTO rubric_tier (rubric_id, tier_name, closed_vocabulary) VALUES (?1, ?2, 0)",
                  int64_t{1}, tier_name);
    // Must be read before the vocabulary inserts below, since each of them moves the connection's
    // last rowid on.
    id = conn_.last_insert_rowid();
  }
  conn_.execute("DELETE FROM controlled_vocabulary WHERE rubric_tier_id = ?1", *id);
  for (const VocabEntry& e : entries)
    conn_.execute(
        "INSERT INTO controlled_vocabulary (rubric_tier_id, value, description, sort_order) VALUES "
        "(?1, ?2, ?3, ?4)",
        *id, e.value, e.description, e.sort_order);
  tx.commit();
}

// An empty result has two meanings: the rubric has no such tier name, or it has one without
// entries. label_check looks up the tier first to tell them apart.
std::vector<VocabEntry> Project::controlled_vocabulary(std::string_view tier_name) {
  std::optional<int64_t> id = rubric_tier_id(tier_name);
  if (!id) return {};
  return conn_
      .prepare(kSelectVocabulary)
      .bind(*id)
      .all(read_entry);
}

// Reports where check() would throw. The result says, in order, whether a vocabulary exists,
// whether the tier is closed, and whether the label fits. A missing or empty label fits, and so
// does any label when there is no vocabulary. With values "a" and "b" in an open tier, the label
// "c" gives {true, false, false}, which check() accepts because the tier is open.
LabelCheck Project::label_check(std::string_view tier_name, const std::optional<std::string>& label) {
  std::optional<RubricTier> tier = rubric_tier(tier_name);
  if (!tier) return LabelCheck{false, false, true};
  const std::vector<VocabEntry> vocab = controlled_vocabulary(tier_name);
  bool in = !label || label->empty() || vocab.empty();
  // Does nothing when the label already fits, and stops at the first exact match.
  for (size_t i = 0; !in && i < vocab.size(); ++i) in = vocab[i].value == *label;
  return LabelCheck{!vocab.empty(), tier->closed_vocabulary, in};
}

// This and validate_annotation build fresh rules for each call, so they see the rubric as it
// stands now. To check many annotations, keep one AnnotationRules object, which loads each list
// once.
void Project::validate_status(std::string_view status) { AnnotationRules(*this).check_status(status); }

void Project::validate_annotation(std::string_view tier_name, const std::optional<std::string>& label,
                                  const std::optional<std::string>& status) {
  AnnotationRules(*this).check(tier_name, label, status);
}

// Loads the status values on first use and compares them exactly, including case. The list is not
// read again, so an object kept across a set_rubric_statuses call goes on checking against the old
// list.
void AnnotationRules::check_status(std::string_view status) {
  // The optional separates "not loaded yet" from "loaded and empty", so a rubric without statuses
  // is not queried again for each annotation.
  if (!statuses_) {
    statuses_.emplace();
    for (StatusDef& s : project_.rubric_statuses()) statuses_->push_back(std::move(s.value));
  }
  for (const std::string& s : *statuses_)
    if (s == status) return;
  throw EngineError::corpus(fmt::format("annotation status {} is not defined in the rubric (defined: {})",
                                        refusal::quoted_argument(status), base::quoted(*statuses_)));
}

// The status is checked first, so an annotation with both a bad status and a bad label is refused
// for its status. A missing status passes, as does a missing or empty label, and the latter costs
// no vocabulary lookup.
void AnnotationRules::check(std::string_view tier_name, const std::optional<std::string>& label,
                            const std::optional<std::string>& status) {
  if (status) check_status(*status);
  if (!label || label->empty()) return;
  // One cache entry per tier name, stored for open and unknown tiers too, so that they are not
  // looked up again for the next label.
  auto it = vocabularies_.find(tier_name);
  if (it == vocabularies_.end()) {
    Vocabulary v;
    if (std::optional<RubricTier> t = project_.rubric_tier(tier_name); t && t->closed_vocabulary) {
      for (VocabEntry& e : project_.controlled_vocabulary(tier_name)) v.values.insert(std::move(e.value));
      // A closed tier with no values refuses nothing; otherwise closing a tier before filling its
      // vocabulary would block every label. label_check treats an empty vocabulary in the same
      // way.
      v.refuses_others = !v.values.empty();
    }
    // The key is copied into a string of its own, because the caller's view may not live as long
    // as the cache.
    it = vocabularies_.emplace(std::string(tier_name), std::move(v)).first;
  }
  const Vocabulary& v = it->second;
  if (v.refuses_others && v.values.find(*label) == v.values.end())
    throw EngineError::corpus(fmt::format("label {} is not in the closed controlled vocabulary for tier {}",
                                          refusal::quoted_argument(*label), base::quoted(tier_name)));
}

}  // namespace vonel::corpus
