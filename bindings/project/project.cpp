// new_project, open_project and the Project class: its owning-thread rule, properties and repr.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "error/format.hpp"
#include "kit/errors.hpp"

using vonel::corpus::Project;

namespace bindings {

namespace {

// The type name that the owning-thread messages give.
constexpr const char* kUnsendable = "vonel_python::PyProject";

}  // namespace

PyProject::PyProject(Project p, uint64_t owner_thread)
    : project(std::make_unique<Project>(std::move(p))), owner(owner_thread) {}

PyProject::~PyProject() {
  if (!project || kit::thread_serial() == owner) return;  // the unique_ptr releases it
  // Dropping on a foreign thread: the connection may only be touched by its owner, so the
  // project is abandoned (kept open, lock file left) and the drop reported.
  project.release()->abandon();
  kit::report_foreign_drop(kUnsendable);
}

ProjectUse::ProjectUse(const PyProject& p) : p_(p) {
  kit::check_owner(p.owner, kUnsendable);
  ++p_.access_count;
}

kit::Class<PyProject> project_class(
    kit::Module::native, "Project",
    "A vonel project: a directory holding audio, derived signals, attachments and a SQLite-backed "
    "corpus database.\n\nConstructed through `vonel.new_project(...)` or "
    "`vonel.open_project(...)`. Usable only from the thread that created it.",
    {
        {"root",
         [](const PyProject& p) { return kit::to_py(ProjectUse(p)->root()).release(); },
         "The project directory, as it was given to new_project / open_project (not made "
         "absolute)."},
        {"name", [](const PyProject& p) { return kit::to_py(ProjectUse(p)->name()).release(); },
         "The project's name, read from the corpus database."},
        {"audit_user",
         [](const PyProject& p) { return kit::to_py(ProjectUse(p)->audit_user()).release(); },
         "The user recorded in the audit log for every change (\"local\" until set)."},
    },
    [](const PyProject& p) {
      return "Project(root=" + vonel::base::quoted(ProjectUse(p)->root().string()) + ")";
    });

PyObject* wrap_project(Project p) {
  return project_class.wrap(PyProject(std::move(p), kit::thread_serial())).release();
}

}  // namespace bindings

namespace {

PyObject* set_audit_user(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [user] = a.take<kit::Text>();
  project->set_audit_user(user);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_audit_user, "(user)",
           "Sets the user that the audit log records for every later change to this project.\n\n"
           "The value is stored in the database, so it also applies through other connections and "
           "after the project is opened again.");

PyObject* new_project(kit::Args& a) {
  auto [path, name] = a.take<kit::Path, kit::Text>();
  return bindings::wrap_project(Project::create(path, name));
}
KIT_FUNCTION(native, new_project, "(path, name)",
             "Creates a new vonel project at `path`, which must not already exist.\n"
             "Returns a `Project` handle ready for `.add_speaker(...)`, `.add_session(...)`\n"
             "and `.add_bundle(...)` calls.");

PyObject* open_project(kit::Args& a) {
  auto [path] = a.take<kit::Path>();
  return bindings::wrap_project(Project::open(path));
}
KIT_FUNCTION(native, open_project, "(path)",
             "Opens an existing vonel project at `path`. Applies any pending schema migrations\n"
             "first, writing a `corpus.db.bak.<old_version>` backup.");

}  // namespace
