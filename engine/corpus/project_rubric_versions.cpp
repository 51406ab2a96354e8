// The rubric's history: publishing a snapshot of the whole rubric under its current version
// number, reading published versions back, and copying a rubric into another project.
#include <fmt/format.h>

#include "corpus/project.hpp"
#include "corpus/rubric_snapshot.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

// Reads all the tier rows first, then fills in each vocabulary with its own query. Ordering by
// name makes the snapshot's tier order independent of the order in which the tiers were created.
std::vector<RubricTierSnapshot> Project::rubric_tier_snapshots() {
  std::vector<RubricTierSnapshot> tiers =
      conn_.prepare("SELECT tier_name, description, closed_vocabulary FROM rubric_tier WHERE rubric_id = 1 ORDER BY "
                    "tier_name")
          .all([](const db::Row& r) {
            // The last member, the vocabulary, starts empty and is filled in the loop below.
            return RubricTierSnapshot{r.get<std::string>(0), r.get<std::optional<std::string>>(1), r.get<bool>(2), {}};
          });
  for (RubricTierSnapshot& t : tiers) t.vocab = controlled_vocabulary(t.tier_name);
  return tiers;
}

// Freezes the live rubric under the version number it carries now. Publishing twice without a new
// number from set_rubric overwrites: publish version 2, edit the statuses, publish again, and the
// row for version 2 holds the edited statuses, with the first snapshot gone.
RubricVersion Project::publish_rubric_version(const std::optional<std::string>& note) {
  std::optional<Rubric> current = rubric();
  if (!current) throw EngineError::corpus("no rubric to publish; call set_rubric first");
  const std::string document = write_rubric_snapshot({rubric_statuses(), rubric_tier_snapshots()});
  // Name and guidelines have columns of their own, while statuses and tiers live only inside the
  // snapshot document. On a repeated publish the note is replaced too, even by nullopt, and
  // created_at moves to the present.
  conn_.execute(
      "INSERT INTO rubric_version (version, name, guidelines, snapshot, note) VALUES (?1, ?2, ?3, ?4, ?5) ON "
      "CONFLICT(version) DO UPDATE SET name = excluded.name, guidelines = excluded.guidelines, snapshot = "
      "excluded.snapshot, note = excluded.note, created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      current->version, current->name, current->guidelines, document, note);
  std::optional<RubricVersion> stored = get_rubric_version(current->version);
  if (!stored) throw EngineError::corpus("rubric version missing after publish");
  return std::move(*stored);
}

std::optional<RubricVersion> Project::get_rubric_version(int64_t version) {
  // Carries the snapshot text next to the version until it is parsed, since RubricVersion takes
  // the parsed lists and not the document.
  struct Row {
    RubricVersion v;
    std::string snapshot;
  };
  std::optional<Row> row =
      conn_.prepare("SELECT version, name, guidelines, snapshot, note, created_at FROM rubric_version WHERE version = ?1")
          .bind(version)
          .optional([](const db::Row& r) {
            // The two empty braces are the statuses and tiers, set after parsing. Column 3 goes to
            // the outer Row, which is why the indexes inside RubricVersion jump from 2 to 4.
            return Row{RubricVersion{r.get<int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                                     {}, {}, r.get<std::optional<std::string>>(4), r.get<std::string>(5)},
                       r.get<std::string>(3)};
          });
  if (!row) return std::nullopt;
  RubricSnapshot snapshot = read_rubric_snapshot(row->snapshot);
  row->v.statuses = std::move(snapshot.statuses);
  row->v.tiers = std::move(snapshot.tiers);
  return std::move(row->v);
}

// Collects the numbers first and then loads each version through get_rubric_version, so every
// snapshot is parsed. The result ascends by version number, not by time of publication.
std::vector<RubricVersion> Project::rubric_versions() {
  const std::vector<int64_t> versions =
      conn_.prepare("SELECT version FROM rubric_version ORDER BY version").all([](const db::Row& r) {
        return r.get<int64_t>(0);
      });
  std::vector<RubricVersion> out;
  out.reserve(versions.size());
  for (int64_t v : versions)
    if (std::optional<RubricVersion> rv = get_rubric_version(v)) out.push_back(std::move(*rv));
  return out;
}

// Without a source rubric the destination is left untouched. The header goes first, because the
// destination's status and tier setters throw while it has no rubric.
void Project::copy_rubric_into(Project& destination) {
  std::optional<Rubric> source = rubric();
  if (!source) return;
  destination.set_rubric(source->name, source->version, source->guidelines);
  const std::vector<StatusDef> statuses = rubric_statuses();
  // A source without statuses leaves the destination's own.
  if (!statuses.empty()) destination.set_rubric_statuses(statuses);
  // Only the tier names that the destination uses.
  for (const Tier& tier : destination.tiers(std::nullopt)) {
    // A tier name without settings here keeps whatever the destination has for it. A name used in
    // several bundles comes up once for each tier, and the repeats just write the same settings
    // again.
    if (std::optional<RubricTier> settings = rubric_tier(tier.name))
      destination.set_rubric_tier(tier.name, settings->description, settings->closed_vocabulary);
    const std::vector<VocabEntry> vocab = controlled_vocabulary(tier.name);
    if (!vocab.empty()) destination.set_controlled_vocabulary(tier.name, vocab);
  }
}

}  // namespace vonel::corpus
