#include "io/annotator_package.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "corpus/migrations.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::io {

namespace fs = std::filesystem;
using corpus::Project;
using corpus::Tier;
using corpus::TierType;

// ---- manifest ----------------------------------------------------------------------------------

std::string export_manifest_text(const ExportManifest& m) {
  return fmt::format("{{\n  \"format\": {},\n  \"annotator\": {},\n  \"source_project\": {},\n  "
                     "\"schema_version\": {}\n}}",
                     base::json_string(m.format), base::json_string(m.annotator),
                     base::json_string(m.source_project), m.schema_version);
}

void write_export_manifest(const fs::path& dir, std::string_view annotator, std::string_view source_project) {
  const ExportManifest m{std::string(kPackageFormat), std::string(annotator), std::string(source_project),
                         corpus::migrations::latest_version()};
  files::write_atomic(dir / kManifestFileName, export_manifest_text(m));
}

ExportManifest read_export_manifest(std::string_view json) {
  using namespace base::json_record;
  Node root;
  std::string syntax_error;
  if (!base::parse_json_tree(json, root, syntax_error))
    throw EngineError::corpus("bad manifest: " + syntax_error);
  static constexpr std::array<std::string_view, 4> keys = {"format", "annotator", "source_project",
                                                           "schema_version"};
  try {
    const auto f = fields_or_sequence(root, "ExportManifest", keys);
    ExportManifest m;
    m.format = text_of(required(f, keys, 0, root));
    m.annotator = text_of(required(f, keys, 1, root));
    m.source_project = text_of(required(f, keys, 2, root));
    m.schema_version = integer_of(required(f, keys, 3, root));
    return m;
  } catch (const Refusal& r) {
    throw EngineError::corpus("bad manifest: " + located(json, r));
  }
}

namespace {

// ---- export ------------------------------------------------------------------------------------

// One bundle going into the package, with the annotator's targets and assignments on it.
struct Selected {
  corpus::Bundle bundle;
  fs::path audio;  // the bundle's WAV file, checked to lie in the project
  std::vector<corpus::Target> targets;
  std::vector<corpus::Assignment> assignments;
  int64_t package_bundle = 0;
  std::vector<Tier> tiers;                  // the interval and point tiers taken, parents first
  std::map<int64_t, int64_t> package_tier;  // source tier id -> package tier id
};

// The bundle's tiers with every parent before its children, where the parents are the bundle's
// own; a cycle of parents keeps the rest in list order.
std::vector<Tier> parents_first(std::vector<Tier> tiers) {
  std::unordered_set<int64_t> all, placed;
  for (const Tier& t : tiers) all.insert(t.id);
  std::vector<Tier> order;
  std::vector<bool> done(tiers.size(), false);
  while (order.size() < tiers.size()) {
    const size_t before = order.size();
    for (size_t i = 0; i < tiers.size(); ++i) {
      if (done[i]) continue;
      const std::optional<int64_t>& parent = tiers[i].parent_id;
      if (!parent || placed.count(*parent) || !all.count(*parent)) {
        done[i] = true;
        placed.insert(tiers[i].id);
        order.push_back(tiers[i]);
      }
    }
    if (order.size() == before) {
      for (size_t i = 0; i < tiers.size(); ++i)
        if (!done[i]) order.push_back(tiers[i]);
      break;
    }
  }
  return order;
}

std::vector<Selected> select_for(Project& project, std::string_view annotator) {
  std::vector<Selected> out;
  for (corpus::Bundle& bundle : project.bundles()) {
    Selected s;
    for (corpus::Assignment& a : project.assignments(bundle.id))
      if (a.annotator == annotator) s.assignments.push_back(std::move(a));
    if (s.assignments.empty()) continue;
    std::set<int64_t> target_ids;
    for (const corpus::Assignment& a : s.assignments) target_ids.insert(a.target_id);
    for (corpus::Target& t : project.targets(bundle.id))
      if (target_ids.count(t.id)) s.targets.push_back(std::move(t));
    s.audio = project.files().stored_path(bundle.audio_relative_path, corpus::ProjectFolder::Recordings);
    s.bundle = std::move(bundle);
    out.push_back(std::move(s));
  }
  return out;
}

// The bundle, its interval and point tiers (parents translated when they are taken too).
void add_bundle_and_tiers(Project& source, Project& package, Selected& s) {
  s.package_bundle = package.add_bundle(s.bundle.name, s.audio);
  corpus::db::Transaction tx(package.conn());
  for (Tier& tier : parents_first(source.tiers(s.bundle.id))) {
    if (tier.type != TierType::Interval && tier.type != TierType::Point) continue;
    corpus::TierSpec spec = corpus::TierSpec::make(s.package_bundle, tier.name, tier.type);
    if (tier.parent_id)
      if (auto it = s.package_tier.find(*tier.parent_id); it != s.package_tier.end()) spec.parent_id = it->second;
    spec.cardinality = tier.cardinality;
    spec.schema = tier.schema;
    spec.extra = tier.extra;
    s.package_tier[tier.id] = package.add_tier(spec);
    s.tiers.push_back(std::move(tier));
  }
  tx.commit();
}

// The annotations of the taken tiers, parents before children, then the annotator's targets and
// assignments, counted in `summary`; one unit per bundle.
void add_annotations_and_work(Project& source, Project& package, const Selected& s, ExportSummary& summary) {
  // Interval and point ids are numbered by separate tables, so each has its own translation.
  std::unordered_map<int64_t, int64_t> intervals, points;
  std::unordered_map<int64_t, TierType> type_of;
  for (const Tier& t : s.tiers) type_of.emplace(t.id, t.type);
  auto parent_annotation = [&](const Tier& tier, std::optional<int64_t> parent) -> std::optional<int64_t> {
    if (!parent || !tier.parent_id) return std::nullopt;
    auto type = type_of.find(*tier.parent_id);
    if (type == type_of.end()) return std::nullopt;
    const auto& copies = type->second == TierType::Interval ? intervals : points;
    auto it = copies.find(*parent);
    return it == copies.end() ? std::nullopt : std::optional<int64_t>(it->second);
  };

  corpus::db::Transaction tx(package.conn());
  for (const Tier& tier : s.tiers) {
    const int64_t into = s.package_tier.at(tier.id);
    if (tier.type == TierType::Point) {
      for (const corpus::Point& p : source.points(tier.id))
        points[p.id] = package.add_point({into, p.time_seconds, p.label, parent_annotation(tier, p.parent_annotation_id),
                                          p.status, p.note, std::nullopt, p.extra});
    } else {
      for (const corpus::Interval& i : source.intervals(tier.id))
        intervals[i.id] = package.add_interval({into, i.start_seconds, i.end_seconds, i.label,
                                                parent_annotation(tier, i.parent_annotation_id), i.status, i.note,
                                                std::nullopt, i.extra});
    }
  }
  std::map<int64_t, int64_t> targets;
  for (const corpus::Target& t : s.targets)
    targets[t.id] = package.add_target({s.package_bundle, t.start_seconds, t.end_seconds, t.target_type, t.status,
                                        t.source, std::nullopt, t.note, std::nullopt});
  summary.targets += targets.size();
  for (const corpus::Assignment& a : s.assignments) {
    auto target = targets.find(a.target_id);
    if (target == targets.end()) continue;
    package.add_assignment({target->second, a.annotator, a.role, a.status, a.seed, std::nullopt});
    ++summary.assignments;
  }
  tx.commit();
}

}  // namespace

namespace {

// Removes the packages that exports killed on the way left in the destination's folder:
// directories named as its temporaries are, of processes that are gone.
void remove_dead_packages(const base::Entry& place) {
  const std::string prefix = "." + place.name + ".tmp-";
  std::vector<base::Folder::Name> names;
  if (place.folder.names(names)) return;
  for (const base::Folder::Name& e : names) {
    if (!e.is_folder || !e.name.starts_with(prefix)) continue;
    const std::optional<int> owner = base::temporary_file_owner(e.name);
    if (!owner || corpus::pid_is_live(*owner)) continue;
    std::ignore = place.folder.remove_tree(e.name);
  }
}

}  // namespace

ExportSummary export_annotator_package(Project& project, std::string_view annotator, const fs::path& dest_dir) {
  // The destination's folder is opened once and checked; the package is made, renamed into place
  // and synced through that handle, so that a folder swapped into the path meanwhile changes
  // nothing.
  base::Entry place = project.files().package_place(dest_dir);
  if (base::trim_unicode_space(annotator).empty()) throw EngineError::corpus("export: annotator is empty");
  std::vector<Selected> selected = select_for(project, annotator);
  if (selected.empty())
    throw EngineError::corpus(fmt::format("export: no assignments for annotator {}", base::quoted(annotator)));

  ExportSummary summary{std::string(annotator), dest_dir, selected.size(), 0, 0};
  // The package is built under a temporary name beside its destination and renamed into place
  // when complete: the destination holds a whole package or none, and what an export killed on
  // the way leaves never blocks the next one. What stands at the destination is looked at
  // itself: an empty folder is replaced, anything else (a link too) is refused.
  if (const std::optional<struct stat> st = place.folder.stat(place.name, false)) {
    base::Folder existing;
    std::vector<base::Folder::Name> names;
    if (!S_ISDIR(st->st_mode) || place.folder.open_child(place.name, existing) || existing.names(names) ||
        !names.empty())
      throw EngineError::corpus("project path already exists and is not empty: " + dest_dir.string());
  }
  remove_dead_packages(place);
  std::string building;
  if (base::make_temporary_directory_in(place.folder, place.name, building) != 0) throw EngineError::io(errno);
  struct RemoveUnlessPlaced {
    const base::Folder& folder;
    std::string name;
    ~RemoveUnlessPlaced() {
      if (!name.empty()) std::ignore = folder.remove_tree(name);
    }
  } unplaced{place.folder, building};
  {
    // The project's own writers work by path: they are given one through the checked folder's
    // handle where the system has one, so that a folder swapped into the destination's path
    // meanwhile sends none of them elsewhere; else the folder's path, the new folder's name being
    // one that no other writer uses.
    const fs::path building_path =
        place.folder.path_through().value_or(corpus::package_path(dest_dir).parent_path()) / building;
    Project package = Project::create(building_path, fmt::format("{} [{}]", project.name(), annotator));
    // The tiers go in first, so that the rubric's settings for their names come along, and the
    // rubric before the annotations, which are checked against its statuses and vocabularies.
    for (Selected& s : selected) add_bundle_and_tiers(project, package, s);
    project.copy_rubric_into(package);
    for (const Selected& s : selected) add_annotations_and_work(project, package, s, summary);
    write_export_manifest(building_path, annotator, project.name());
  }  // closing the package removes its lock
  files::check(place.folder.rename(building, place.name));  // over an empty directory too
  // The package is done only once its name is on the disk: a failure to sync it removes it again,
  // so that an export reported as failed leaves nothing behind and its retry finds the place free.
  unplaced.name = place.name;
  files::check(place.folder.sync());  // the package keeps its name after a power loss
  unplaced.name.clear();
  return summary;
}

// ---- import ------------------------------------------------------------------------------------

namespace {

ExportManifest read_manifest_file(const fs::path& package_dir) {
  std::string text;
  try {
    text = files::read_utf8(package_dir / kManifestFileName, kManifestFileLimit);
  } catch (const EngineError& e) {
    throw EngineError::corpus(
        fmt::format("not a vonel annotator package (missing {}): {}", kManifestFileName, e.text()));
  }
  return read_export_manifest(text);
}

std::optional<corpus::Bundle> first_named(const std::vector<corpus::Bundle>& bundles, std::string_view name) {
  for (const corpus::Bundle& b : bundles)
    if (b.name == name) return b;
  return std::nullopt;
}

// Two package bundles landing on one project bundle would overwrite each other's tiers.
void refuse_repeated_names(const std::vector<corpus::Bundle>& package_bundles,
                           const std::vector<corpus::Bundle>& bundles) {
  std::set<std::string_view> seen;
  for (const corpus::Bundle& b : package_bundles) {
    if (!first_named(bundles, b.name)) continue;
    if (!seen.insert(b.name).second)
      throw EngineError::corpus(fmt::format(
          "package holds more than one bundle named {}; its work cannot be told apart", base::quoted(b.name)));
  }
}

// The tables the import reads must be the package's own stored rows: a view (which may compute
// rows without end) or a virtual table in their place refuses the package before anything is read.
void require_plain_tables(Project& package) {
  for (const char* name : {"project", "bundle", "tier", "target", "assignment", "annotation_interval",
                           "annotation_point"}) {
    const std::optional<std::string> sql =
        package.conn()
            .prepare("SELECT sql FROM sqlite_schema WHERE name = ?1 AND type = 'table'")
            .bind(name)
            .optional<std::optional<std::string>>()
            .value_or(std::nullopt);
    // SQLite keeps the statement's leading keywords in upper case ("CREATE VIRTUAL TABLE" ...).
    if (!sql || !sql->starts_with("CREATE TABLE"))
      throw EngineError::corpus(
          fmt::format("package {}: {} is not a table of stored rows", package.given_root().string(), name));
  }
}

}  // namespace

ImportSummary import_annotator_package(Project& project, const fs::path& package_dir) {
  const ExportManifest manifest = read_manifest_file(package_dir);
  const std::string& annotator = manifest.annotator;
  Project package = Project::open_read_only(package_dir);
  require_plain_tables(package);
  const std::vector<corpus::Bundle> bundles = project.bundles();
  const std::vector<corpus::Bundle> package_bundles = package.bundles();
  refuse_repeated_names(package_bundles, bundles);

  ImportSummary summary{annotator, 0, 0, 0, 0};
  corpus::db::Transaction tx(project.conn());
  for (const corpus::Bundle& from : package_bundles) {
    const std::optional<corpus::Bundle> into = first_named(bundles, from.name);
    if (!into) continue;

    std::vector<corpus::Assignment> theirs;
    for (corpus::Assignment& a : package.assignments(from.id))
      if (a.annotator == annotator) theirs.push_back(std::move(a));
    std::map<int64_t, corpus::Target> package_targets;
    for (corpus::Target& t : package.targets(from.id)) package_targets.emplace(t.id, std::move(t));
    std::set<std::string> types;  // ascending byte order, each once
    for (const corpus::Assignment& a : theirs)
      if (auto t = package_targets.find(a.target_id); t != package_targets.end()) types.insert(t->second.target_type);

    for (const std::string& type : types) {
      const std::optional<Tier> tier = package.tier_by_name(from.id, type);
      if (!tier || (tier->type != TierType::Interval && tier->type != TierType::Point)) continue;
      const int64_t dest = project.ensure_tier(into->id, fmt::format("{} [{}]", type, annotator), tier->type);
      if (tier->type == TierType::Point) {
        project.conn().execute("DELETE FROM annotation_point WHERE tier_id = ?1", dest);
        corpus::AnnotationBatch batch(project);
        package.each_point(tier->id, [&](const corpus::Point& p) {
          batch.add(corpus::PointSpec{dest, p.time_seconds, p.label, std::nullopt, p.status, p.note, std::nullopt,
                                      std::nullopt});
          ++summary.annotations_imported;
        });
        batch.commit();
      } else {
        project.conn().execute("DELETE FROM annotation_interval WHERE tier_id = ?1", dest);
        corpus::AnnotationBatch batch(project);
        package.each_interval(tier->id, [&](const corpus::Interval& i) {
          batch.add(corpus::IntervalSpec{dest, i.start_seconds, i.end_seconds, i.label, std::nullopt, i.status,
                                         i.note, std::nullopt, std::nullopt});
          ++summary.annotations_imported;
        });
        batch.commit();
      }
      ++summary.tiers_imported;
    }
    ++summary.bundles_matched;

    // Each of the package's assignments stands for the annotator's assignment on the project's
    // target with the same region and type (the first by id not yet taken); only those are done.
    std::map<int64_t, corpus::Target> targets;
    for (corpus::Target& t : project.targets(into->id)) targets.emplace(t.id, std::move(t));
    std::vector<corpus::Assignment> candidates;
    for (corpus::Assignment& a : project.assignments(into->id))
      if (a.annotator == annotator) candidates.push_back(std::move(a));
    std::sort(candidates.begin(), candidates.end(),
              [](const corpus::Assignment& a, const corpus::Assignment& b) { return a.id < b.id; });
    std::vector<bool> taken(candidates.size(), false);
    for (const corpus::Assignment& a : theirs) {
      auto pt = package_targets.find(a.target_id);
      if (pt == package_targets.end()) continue;
      for (size_t k = 0; k < candidates.size(); ++k) {
        const corpus::Target& t = targets.at(candidates[k].target_id);
        if (taken[k] || t.start_seconds != pt->second.start_seconds || t.end_seconds != pt->second.end_seconds ||
            t.target_type != pt->second.target_type)
          continue;
        taken[k] = true;
        if (candidates[k].status != "done") {
          project.update_assignment_status(candidates[k].id, "done");
          ++summary.assignments_marked_done;
        }
        break;
      }
    }
  }
  tx.commit();
  return summary;
}

}  // namespace vonel::io
