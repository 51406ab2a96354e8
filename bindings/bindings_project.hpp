// The Project class, for bindings that add Project methods or take a Project argument.
//
// A Project belongs to the thread that created it. Every method begins with use_project, before
// it converts its arguments:
//
//   static PyObject* add_speaker(kit::Args& a) {
//     auto project = bindings::use_project(a);   // owning-thread check, shared access
//     auto [name, sex] = a.take<kit::Text, kit::Opt<kit::Text>>();
//     return kit::to_py(project->add_speaker({name, sex})).release();
//   }
//   KIT_METHOD(Project, add_speaker, "(name, *, sex=None)", "...");
//
// A function that takes a Project argument converts it with the kind bindings::ProjectArg along
// with its other arguments, then makes the same check: `bindings::ProjectUse project(*arg);`.
#pragma once

#include <cstdint>
#include <memory>

#include "corpus/project.hpp"
#include "kit/class.hpp"

namespace bindings {

// What a Python Project holds: the open project and the thread that owns it.
struct PyProject {
  std::unique_ptr<vonel::corpus::Project> project;
  uint64_t owner;                     // kit::thread_serial() of the creating thread
  mutable uint64_t access_count = 0;  // calls using the project right now (all shared)

  PyProject(vonel::corpus::Project p, uint64_t owner_thread);
  PyProject(PyProject&&) = default;
  // On the owning thread: releases the project (which removes its lock file). On any other
  // thread the project is abandoned, connection and lock file left as they are, and the
  // unraisable-exception hook is told.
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
