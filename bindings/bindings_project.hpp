// The Project class, for bindings that add Project methods or take a Project argument.
//
// A Project belongs to the thread that created it. Every method begins with use_project, before
// it converts its arguments:
//
//   static PyObject* add_speaker(kit::ArgsOf<kit::Text, kit::Opt<kit::Text>>& a) {
//     auto project = bindings::use_project(a);   // owning-thread check, shared access
//     auto [name, sex] = a.take();
//     return kit::to_py(project->add_speaker({name, sex})).release();
//   }
//   KIT_METHOD(Project, add_speaker, "(name, *, sex=None) -> int", "...");
//
// A method that takes its arguments in the engine function's order and returns its result as is
// is one declaration (kit/forward.hpp), e.g. for `io::import_textgrid(Project&, path, bundle_id)`:
//
//   KIT_FORWARD_PROJECT(import_textgrid, vonel::io::import_textgrid, "(path, bundle_id)", "...");
//
// A function that takes a Project argument converts it with the kind bindings::ProjectArg along
// with its other arguments, then makes the same check: `bindings::ProjectUse project(*arg);`.
#pragma once

#include <cstdint>
#include <memory>

#include "corpus/project.hpp"
#include "kit/class.hpp"
#include "kit/forward.hpp"

namespace bindings {

// What a Python Project holds: the open project and the thread that owns it.
struct PyProject {
  std::unique_ptr<vonel::corpus::Project> project;
  uint64_t owner;                     // kit::thread_serial() of the creating thread
  mutable uint64_t access_count = 0;  // calls using the project right now (all shared)

  PyProject(vonel::corpus::Project p, uint64_t owner_thread);
  PyProject(PyProject&&) = default;
  // Releases the project on any thread (its lock file is removed, its connection closed); on
  // another thread than the owner's the unraisable-exception hook is told as well.
  ~PyProject();
};

extern kit::Class<PyProject> project_class;

// Argument kind: a Project instance (the owning-thread check follows separately, as ProjectUse).
using ProjectArg = kit::Class<PyProject>::Kind;

// The project, used by one call: refuses a thread other than the owner with the panic exception,
// and counts as shared access for as long as it lives.
class ProjectUse {
 public:
  explicit ProjectUse(const PyProject& p);
  ProjectUse(const ProjectUse&) = delete;
  ~ProjectUse() { --p_.access_count; }
  vonel::corpus::Project& operator*() const { return *p_.project; }
  vonel::corpus::Project* operator->() const { return p_.project.get(); }

 private:
  const PyProject& p_;
};

// The receiver of a Project method, checked as ProjectUse does.
inline ProjectUse use_project(kit::Args& a) { return ProjectUse(project_class.get(a.self())); }

// A new Python Project owned by the calling thread.
PyObject* wrap_project(vonel::corpus::Project p);

}  // namespace bindings

// A Project method that forwards to `fn` (a function taking corpus::Project& first, or a member
// function of corpus::Project): the owner check, the arguments by fn's parameter types, the call,
// the result by its type.
// KIT_FORWARD_PROJECT_FILL: fn's last parameter, a record, filled from the fields named after the
// doc, the record's type first (see kit/forward.hpp):
//   KIT_FORWARD_PROJECT_FILL(add_speaker, Project::add_speaker, "(name, *, sex=None)", "doc",
//                            corpus::SpeakerSpec, name, sex);
#define KIT_FORWARD_PROJECT(ident, fn, plist, doc)                                                \
  KIT_FORWARD_PROJECT_AS(ident, (::kit::Forward<&fn>), plist, doc)
#define KIT_FORWARD_PROJECT_FILL(ident, fn, plist, doc, ...)                                      \
  KIT_FORWARD_PROJECT_AS(ident, (::kit::Forward<&fn, KIT_FIELDS(__VA_ARGS__)>), plist, doc)
#define KIT_FORWARD_PROJECT_AS(ident, forward, plist, doc)                                        \
  static PyObject* ident(KIT_UNPAREN forward::Args& a) {                                           \
    auto project = ::bindings::use_project(a);                                                     \
    return KIT_UNPAREN forward::call(a, *project);                                                 \
  }                                                                                                \
  KIT_METHOD_RESULT(Project, ident, KIT_UNPAREN forward::params(plist), doc,                     \
                    &KIT_UNPAREN forward::result)
