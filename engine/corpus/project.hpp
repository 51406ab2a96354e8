// An open project: the directory, its one database connection and its lock file. The corpus's
// own operations are methods of corpus::Project, in project_*.cpp files by theme; operations of
// other subsystems on a project (file exchange, analyses that store results ...) are free
// functions in that subsystem's folder taking a corpus::Project&.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder.hpp"
#include "corpus/annotations.hpp"
#include "corpus/campaign.hpp"
#include "corpus/db.hpp"
#include "error/error.hpp"
#include "corpus/entities.hpp"
#include "corpus/project_files.hpp"
#include "corpus/rubric.hpp"
#include "corpus/runs.hpp"

namespace vonel::corpus {

namespace fs = std::filesystem;

// The parsed content of a .vonel-lock file.
struct LockInfo {
  uint32_t pid = 0;
  std::string hostname;
  std::string acquired_at;
};

// The three values of a lock file's text, when all three are present.
std::optional<LockInfo> parse_lock(std::string_view text);
// The lock file's text for this pid, host and time ("epoch+{seconds}s").
std::string lock_text(uint32_t pid, std::string_view hostname, int64_t epoch_seconds);
// The lock of the project at `root`, when its .vonel-lock file exists, reads as UTF-8 text and
// holds all three values.
std::optional<LockInfo> read_lock(const fs::path& root);
// This host's name as lock files record it: $HOSTNAME when set and not empty, else $COMPUTERNAME
// when set, else /proc/sys/kernel/hostname trimmed, else "unknown".
std::string lock_host_name();

// Takes the lock of the project at `root` for this process. A lock held by a live process on this
// host is ProjectLocked; any other lock left behind is replaced, with a line on standard error.
// The lock file is created only where none exists and replaced only whole; the processes taking
// one project's lock do so one at a time, so of two that race exactly one wins. Within one
// process the open handles of a project share its lock: each take is counted.
void acquire_lock(const fs::path& root);
// Gives back one share of this process's lock of the project at `root`. With the last share the
// lock file is removed when it still names this process; a missing file is no error.
void release_lock(const fs::path& root);
// Whether a process with this id exists (one of another user included).
bool pid_is_live(int32_t pid);
// Whether `held` names a live process on the host `host` (lock_host_name()): a lock still in use.
// The file holds the host name as text, bytes that are not UTF-8 replaced; that form is compared.
bool held_by_live_process(const LockInfo& held, std::string_view host);
// Copies the database file to "corpus.db.bak.<from_version>" beside it, after moving any
// write-ahead-log content into the file.
void backup_corpus_db(db::Connection& conn, const fs::path& db_path, int64_t from_version);
// Indexes the final component of the paths that bundle and derived_signal rows store, by which
// ProjectFiles::row_names finds the rows that can name a file. Made where missing on every opening, so
// that a database of any version, or one written by another program, has them.
void index_row_file_names(db::Connection& conn);
// Removes the temporary files that writes of the project (bundle copies, sidecars, replay
// scripts, project.toml, backups) left in its folders when their process died; those of live
// processes stay.
void remove_stale_temporaries(const fs::path& root);
// A file-name-safe form of a name: ASCII letters, digits, '_', '-' and '.' stay, every other
// character becomes one '_'; the empty name becomes "_".
std::string sanitize_filename(std::string_view name);

class Project {
 public:
  // A new project at `path` (absent or an empty directory): its folders, a database at the
  // newest schema with the project row, project.toml, and the lock.
  static Project create(const fs::path& path, std::string_view name);
  // The existing project at `path`: takes the lock, backs up and migrates an older database.
  static Project open(const fs::path& path);
  // The existing project at `path` for reading only, as a package from elsewhere is read: the
  // connection cannot write (db::Connection::open_read_only), no lock is taken and nothing in the
  // folder changes. A database of an older schema is refused (it would need a migration), a newer
  // one is SchemaTooNew.
  static Project open_read_only(const fs::path& path);

  Project(Project&& other) noexcept;
  Project& operator=(Project&&) = delete;
  Project(const Project&) = delete;
  // Gives back this handle's share of the lock (the last share removes the lock file), then
  // closes the connection.
  ~Project();
  // Gives back this handle's share of the lock now, as destruction would (the last share removes
  // the lock file); the connection stays open. For the end of a process that may never destroy
  // the handle.
  void give_back_lock();

  // The project's folder as an absolute path, fixed when the handle was made: every file of the
  // project is reached through it, whatever the process's current directory is later.
  const fs::path& root() const { return root_; }
  // The folder's path as the caller gave it to create or open (not made absolute), for display.
  const fs::path& given_root() const { return given_root_; }
  db::Connection& conn() { return conn_; }
  bool holds_lock() const { return holds_lock_; }
  // The open recipe run, if any: processing runs recorded meanwhile carry its id.
  std::optional<int64_t> active_recipe() const { return active_recipe_; }
  void set_active_recipe(std::optional<int64_t> id) { active_recipe_ = id; }

  // The safety of the project's files (corpus/project_files.hpp): the one way its writers,
  // deletes and exports reach the files that rows name and the places they write at.
  ProjectFiles& files() { return files_; }
  const ProjectFiles& files() const { return files_; }

  // The project's name, from its row in the database.
  std::string name();
  // The user that the audit triggers record ("local" until set).
  std::string audit_user();
  // Stored in the database: applies to every later change, through any connection.
  void set_audit_user(std::string_view user);

  // Speakers, sessions, instruments and bundles.
  // The adds insert one row each and check nothing themselves: ids must name existing rows
  // (foreign keys); the reads fail with "Query returned no rows" for an unknown id.
  int64_t add_speaker(const SpeakerSpec& spec);
  std::vector<Speaker> speakers();
  Speaker get_speaker(int64_t id);
  int64_t add_session(const SessionSpec& spec);
  std::vector<Session> sessions();
  Session get_session(int64_t id);
  // A calibration value that is not finite is refused (Corpus).
  int64_t add_instrument(const InstrumentSpec& spec);
  std::vector<Instrument> instruments();
  Instrument get_instrument(int64_t id);
  // The calibration of the instrument of the session of the bundle; none when a link is missing,
  // the instrument has none or its stored text does not parse.
  std::optional<Calibration> bundle_calibration(int64_t bundle_id);

  // Registers a recording: decodes the WAV file (refusing a bad one before writing anything),
  // copies it to signals/original/<its file name> and inserts the row with the decoded sample
  // rate, channel count and frame count; row and file appear together or not at all. A file there
  // that a bundle row names is refused; one that no row names (left by an add that died) is set
  // aside and kept (corpus/row_file.hpp).
  int64_t add_bundle(std::string_view name, const fs::path& source_audio_path);
  int64_t add_bundle_with(const BundleSpec& spec, const fs::path& source_audio_path);
  // Inserts a bundle row for a file that the caller has placed itself; copies and checks nothing.
  int64_t insert_bundle_row(std::string_view name, std::string_view audio_relative_path,
                            uint32_t sample_rate, uint16_t channels, uint64_t n_frames,
                            std::optional<int64_t> session_id, std::optional<int64_t> speaker_id,
                            const std::optional<std::string>& extra);
  Bundle bundle(int64_t id);
  std::vector<Bundle> bundles();
  audio::Audio load_audio(int64_t bundle_id);
  // Trims white space from both ends; the file keeps its name.
  void rename_bundle(int64_t bundle_id, std::string_view name);
  // Removes the bundle's rows (derived signals, annotations, tiers, processing runs, the bundle)
  // in one transaction, then its WAV file when that is a file of signals/original/ that no other
  // row names (remove_row_file): a row whatever its stored path can be deleted. An unknown id
  // does nothing; a target or notebook entry still referring to the bundle makes the whole delete
  // fail.
  void delete_bundle(int64_t bundle_id);

  // ---- Tiers -------------------------------------------------------------------------------
  // The new tier's id. A spec without a type is refused before anything is written; a duplicate
  // name in the bundle, a bad cardinality text or a missing bundle or parent fail at the database.
  int64_t add_tier(const TierSpec& spec);
  // The tier of that id; a missing id is the no-rows error.
  Tier get_tier(int64_t id);
  // The tiers of one bundle, or of every bundle, in id order.
  std::vector<Tier> tiers(std::optional<int64_t> bundle_id);
  // The bundle's tier whose name equals `name` byte for byte.
  std::optional<Tier> tier_by_name(int64_t bundle_id, std::string_view name);
  // The id of the bundle's tier of that name, created when absent; refused when it exists with
  // another type.
  int64_t ensure_tier(int64_t bundle_id, std::string_view name, TierType type);
  // Stores the name without its surrounding white space.
  void rename_tier(int64_t tier_id, std::string_view new_name);
  // Removes the tier with its annotations and its dense sidecar row in one transaction, then the
  // sidecar file when it is a file of signals/derived/ that no other row names (remove_row_file);
  // refused while child tiers exist.
  void delete_tier(int64_t tier_id);

  // ---- Annotations ---------------------------------------------------------------------------
  // Each insert checks, in order: the tier exists and has the right type, the parent-child
  // cardinality, then (intervals and points) the rubric's statuses and the tier name's closed
  // vocabulary. The first refusal ends it with nothing written.
  int64_t add_interval(const IntervalSpec& spec);
  int64_t add_point(const PointSpec& spec);
  int64_t add_reference(const ReferenceSpec& spec);
  // By (start_seconds, id), (time_seconds, id) and id.
  std::vector<Interval> intervals(int64_t tier_id);
  std::vector<Point> points(int64_t tier_id);
  // The same rows handed to `take` one at a time, in the same order, none of them kept.
  void each_interval(int64_t tier_id, const std::function<void(const Interval&)>& take);
  void each_point(int64_t tier_id, const std::function<void(const Point&)>& take);
  std::vector<Reference> references_for(int64_t tier_id);
  // Replaces status and note (absent clears); a given status must be one of the rubric's.
  void set_interval_status(int64_t id, const std::optional<std::string>& status,
                           const std::optional<std::string>& note);
  void set_point_status(int64_t id, const std::optional<std::string>& status,
                        const std::optional<std::string>& note);
  // The parent-child rule of `tier` for an annotation of table `table` (the child's own
  // annotation table) with that parent annotation; refusals are EngineError::cardinality.
  void enforce_cardinality(const Tier& tier, std::string_view table,
                           std::optional<int64_t> parent_annotation_id);
  // Gathers the annotations of the named interval or point tiers into the destination tier
  // (created when absent, emptied otherwise) in time order; returns how many were written. All of
  // it is one transaction: a refused annotation leaves every tier as it was.
  uint64_t merge_tiers(int64_t bundle_id, const std::vector<std::string>& source_tier_names,
                       std::string_view dest_tier_name);

  // ---- Rubric --------------------------------------------------------------------------------
  // Creates the rubric or replaces its name, version and guidelines; returns the stored row.
  Rubric set_rubric(std::string_view name, int64_t version,
                    const std::optional<std::string>& guidelines);
  std::optional<Rubric> rubric();
  // Replace the whole list, in one transaction (a refused element keeps the old list).
  void set_rubric_statuses(const std::vector<StatusDef>& statuses);
  // By (sort_order, value).
  std::vector<StatusDef> rubric_statuses();
  RubricTier set_rubric_tier(std::string_view tier_name,
                             const std::optional<std::string>& description, bool closed);
  std::optional<RubricTier> rubric_tier(std::string_view tier_name);
  std::optional<int64_t> rubric_tier_id(std::string_view tier_name);
  // Replaces the name's vocabulary in one transaction, creating an open rubric tier when the
  // name has none.
  void set_controlled_vocabulary(std::string_view tier_name, const std::vector<VocabEntry>& entries);
  // By (sort_order, value).
  std::vector<VocabEntry> controlled_vocabulary(std::string_view tier_name);
  LabelCheck label_check(std::string_view tier_name, const std::optional<std::string>& label);
  // Refuses a status that the rubric does not define.
  void validate_status(std::string_view status);
  // The status first, then a non-empty label against a closed vocabulary of the tier name.
  void validate_annotation(std::string_view tier_name, const std::optional<std::string>& label,
                           const std::optional<std::string>& status);

  // ---- Rubric versions -----------------------------------------------------------------------
  // The rubric tiers by name, each with its vocabulary; empty without a rubric.
  std::vector<RubricTierSnapshot> rubric_tier_snapshots();
  // Stores a snapshot of the rubric (statuses, rubric tiers and vocabularies) under the rubric's
  // current version, replacing an earlier one of that version; refused without a rubric.
  RubricVersion publish_rubric_version(const std::optional<std::string>& note);
  // A stored snapshot that does not read is refused (Corpus "rubric snapshot parse: ...").
  std::optional<RubricVersion> get_rubric_version(int64_t version);
  // Ascending version.
  std::vector<RubricVersion> rubric_versions();
  // Gives `destination` this rubric's header, its statuses (when there are any) and the settings
  // and vocabularies of the tier names that the destination's tiers use. Without a rubric it does
  // nothing. Each write commits by itself.
  void copy_rubric_into(Project& destination);

  // ---- Campaign targets ----------------------------------------------------------------------
  // Refuses times that are not finite, an empty or reversed region, a status or source outside
  // their texts, before anything is written; a missing bundle or criterion fails at the database.
  int64_t add_target(const TargetSpec& spec);
  std::optional<Target> get_target(int64_t id);
  // By (start_seconds, id).
  std::vector<Target> targets(int64_t bundle_id);
  void update_target_status(int64_t id, std::string_view status);
  // An absent note clears it.
  void set_target_note(int64_t id, const std::optional<std::string>& note);
  // The target with its assignments, in one transaction; an unknown id does nothing.
  void delete_target(int64_t id);
  // The first target in targets() order whose status is one of `statuses`.
  std::optional<Target> next_target(int64_t bundle_id, const std::vector<std::string>& statuses);
  ProgressCounts target_progress(int64_t bundle_id);
  // Summed over every bundle.
  ProgressCounts project_target_progress();

  // ---- Assignments ---------------------------------------------------------------------------
  // Checks role, status, annotator (not blank) and target, then inserts the assignment and moves
  // an unassigned target to "assigned", in one transaction.
  int64_t add_assignment(const AssignmentSpec& spec);
  // Every assignment of the bundle's targets, by (target_id, id).
  std::vector<Assignment> assignments(int64_t bundle_id);
  // By id.
  std::vector<Assignment> assignments_for_target(int64_t target_id);
  // The target's status is not touched.
  void update_assignment_status(int64_t id, std::string_view status);
  void set_assignment_annotator(int64_t id, std::string_view annotator);
  // An "assigned" target that loses its last assignment goes back to "unassigned", in the same
  // transaction; an unknown id does nothing.
  void delete_assignment(int64_t id);
  // Deals the bundle's unassigned targets (seeded shuffle of their time order) round-robin over
  // the roster, each with the seed and the role ("primary" when absent); returns how many. The
  // roster is checked whole first (empty, or any blank name) and the dealing is one transaction.
  uint64_t assign_targets_randomly(int64_t bundle_id, const std::vector<std::string>& annotators, int64_t seed,
                                   const std::optional<std::string>& role);
  // One entry per annotator holding an assignment, by annotator text in byte order.
  std::vector<AnnotatorProgress> assignment_progress();

  // ---- Lab notebook --------------------------------------------------------------------------
  // The kind ("observation" when absent) is checked before the text (not blank; stored untrimmed).
  int64_t add_notebook_entry(const NotebookEntrySpec& spec);
  // Newest first; only those of `target_type` (exact) when given.
  std::vector<NotebookEntry> notebook_entries(const std::optional<std::string>& target_type);
  std::optional<NotebookEntry> get_notebook_entry(int64_t id);
  // As get_notebook_entry, an unknown id refused (Corpus "no notebook entry with id {}").
  NotebookEntry notebook_entry(int64_t id);
  // Replaces text and measurement (absent clears it).
  void update_notebook_entry(int64_t id, std::string_view text, const std::optional<std::string>& measurement);
  // What the entry was promoted into stays. An unknown id does nothing.
  void delete_notebook_entry(int64_t id);
  // Appends the entry's text as a line of the description of the rubric tier named by its target
  // type (created open when absent) and stamps the entry, in one transaction. Needs a rubric.
  void promote_entry_to_rubric_guidance(int64_t entry_id);
  // Records on the entry what a promotion made of it; part of the promotion's own transaction.
  void stamp_notebook_promotion(int64_t entry_id, std::string_view promoted_kind, std::string_view promoted_ref);

  // ---- Processing runs and recipe runs -------------------------------------------------------
  // Inserts the run, stamped with the engine version and the open recipe run; returns its id.
  int64_t record_processing_run(const ProcessingRunSpec& spec);
  // Oldest first.
  std::vector<ProcessingRunRow> processing_runs(int64_t bundle_id);
  std::vector<ProcessingRunRow> processing_runs_for_recipe(int64_t recipe_run_id);
  std::optional<ProcessingRunRow> get_processing_run(int64_t id);
  // Opens a recipe run and makes it this handle's open one; refused while one is open.
  int64_t start_recipe(std::string_view name, const std::optional<std::string>& parameters);
  // Closes the row; the handle forgets its open recipe run (when it is this one) only once the
  // row is updated.
  void end_recipe(int64_t recipe_run_id, std::string_view status,
                  const std::optional<std::string>& error_message);
  std::vector<RecipeRun> recipes();
  // The no-rows error when no recipe run has that name.
  RecipeRun recipe_by_name(std::string_view name);

 private:
  // The assignment row, and the target's move from "unassigned" to "assigned"; no transaction of
  // its own.
  int64_t insert_assignment(const Target& target, std::string_view annotator, std::string_view role,
                            std::string_view status, std::optional<int64_t> seed);

  Project(fs::path given_root, fs::path root, db::Connection conn, bool holds_lock)
      : given_root_(std::move(given_root)), root_(std::move(root)), conn_(std::move(conn)), holds_lock_(holds_lock) {}

  fs::path given_root_;
  fs::path root_;  // absolute
  db::Connection conn_;
  std::optional<int64_t> active_recipe_;
  bool holds_lock_ = false;
  ProjectFiles files_{root_, conn_};  // after the root and the connection it acts for
};

}  // namespace vonel::corpus
