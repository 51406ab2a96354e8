// new_project, open_project and the Project class: its owning-thread rule, properties and repr.
#include <vector>

#include <fmt/format.h>

#include "bindings_project.hpp"
#include "base/text.hpp"
#include "kit/errors.hpp"

using vonel::corpus::Project;

namespace bindings {

namespace {

// The type name that the owning-thread messages give.
constexpr const char* kUnsendable = "vonel_python::PyProject";

// The projects open through a Python handle, changed and read with the interpreter lock held.
std::vector<Project*>& open_projects() {
  static auto* projects = new std::vector<Project*>;  // read at exit, never destroyed
  return *projects;
}

// At interpreter exit every open project gives back its lock, also one whose handle is never
// released (held in a reference cycle, or by a thread that never ends); the connections stay open
// until the process ends.
void give_back_locks() noexcept {
  for (Project* p : open_projects()) {
    try {
      p->give_back_lock();
    } catch (...) {
    }
  }
}

}  // namespace

PyProject::PyProject(Project p, uint64_t owner_thread)
    : project(std::make_unique<Project>(std::move(p))), owner(owner_thread) {
  kit::at_interpreter_exit(give_back_locks);
  open_projects().push_back(project.get());
}

PyProject::~PyProject() {
  if (!project) return;  // moved from
  std::erase(open_projects(), project.get());
  // The project goes with its object on any thread: its lock is given back and its connection
  // closed, so that another process can open it while this one runs on. No call can be using it
  // (each holds a reference) and every use runs under the interpreter lock, held here too, so the
  // connection is never touched by two threads at once. A drop on another thread than the owner's
  // is still reported, as the owning-thread rule asks.
  project.reset();
  if (kit::thread_serial() != owner) kit::report_foreign_drop(kUnsendable);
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
         [](const PyProject& p) { return kit::to_py(ProjectUse(p)->given_root()).release(); },
         "The project directory, as it was given to new_project / open_project (not made "
         "absolute).", "str"},
        {"name", [](const PyProject& p) { return kit::to_py(ProjectUse(p)->name()).release(); },
         "The project's name, read from the corpus database.", "str"},
        {"audit_user",
         [](const PyProject& p) { return kit::to_py(ProjectUse(p)->audit_user()).release(); },
         "The user recorded in the audit log for every change (\"local\" until set).", "str"},
    },
    [](const PyProject& p) {
      return "Project(root=" + vonel::base::quoted(ProjectUse(p)->given_root().string()) + ")";
    });

PyObject* wrap_project(Project p) {
  return project_class.wrap(PyProject(std::move(p), kit::thread_serial())).release();
}

}  // namespace bindings

namespace {

KIT_FORWARD_PROJECT(set_audit_user, vonel::corpus::Project::set_audit_user, "(user)",
                    "Sets the user that the audit log records for every later change to this project.\n\n"
                    "The value is stored in the database, so it also applies through other connections and "
                    "after the project is opened again.");

PyObject* new_project(kit::ArgsOf<kit::Path, kit::Text>& a) {
  auto [path, name] = a.take();
  return bindings::wrap_project(Project::create(path, name));
}
KIT_FUNCTION(native, new_project, "(path, name) -> Project",
             "Creates a new vonel project at `path`, which must not already exist.\n"
             "Returns a `Project` handle ready for `.add_speaker(...)`, `.add_session(...)`\n"
             "and `.add_bundle(...)` calls.");

PyObject* open_project(kit::ArgsOf<kit::Path>& a) {
  auto [path] = a.take();
  return bindings::wrap_project(Project::open(path));
}
KIT_FUNCTION(native, open_project, "(path) -> Project",
             "Opens an existing vonel project at `path`. Applies any pending schema migrations\n"
             "first, writing a `corpus.db.bak.<old_version>` backup.");

}  // namespace
