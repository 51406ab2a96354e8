// Bundles, speakers, sessions and instruments: the Project methods that add, list, read, rename and
// delete them, and Calibration's methods (the value classes are declared in records.cpp).

#include "bindings_audio.hpp"
#include "bindings_project.hpp"
#include "corpus/entities.hpp"

using vonel::corpus::Bundle;
using vonel::corpus::Calibration;
using vonel::corpus::Instrument;
using vonel::corpus::Session;
using vonel::corpus::Speaker;

namespace {

// ---- value classes ----------------------------------------------------------------------------

PyObject* spl_offset_db(kit::Args& a) {
  // The receiver is a Calibration and not a Project, so no project has to be open. With
  // reference_spl_db 94 and reference_db_fs -20 the result is 94 - (-20) = 114 dB.
  return kit::to_py(kit::Class<Calibration>::get(a.self()).spl_offset_db()).release();
}
KIT_METHOD(Calibration, spl_offset_db, "() -> float",
           "The decibels added to a dB FS level to obtain dB SPL: reference_spl_db minus "
           "reference_db_fs.");

PyObject* to_spl(kit::ArgsOf<kit::F32>& a) {
  // The level arrives as a 32-bit float. The result can therefore differ in its last digits from
  // adding spl_offset_db to the level in Python, where floats have 64 bits. With an offset of 114
  // dB, a level of -30 dB FS becomes 84 dB SPL.
  auto [db_fs] = a.take();
  return kit::to_py(kit::Class<Calibration>::get(a.self()).to_spl(db_fs)).release();
}
KIT_METHOD(Calibration, to_spl, "(db_fs) -> float",
           "Converts a level in dB FS to calibrated dB SPL, in 32-bit float arithmetic.");

// ---- bundles ----------------------------------------------------------------------------------

PyObject* add_bundle(kit::ArgsOf<kit::Text, kit::Path, kit::Opt<kit::Id>, kit::Opt<kit::Id>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  auto [name, source, session_id, speaker_id, extra] =
      a.take();
  // The braces fill the bundle's description by position. session_id and speaker_id have the same
  // type, so exchanging them would compile and link the bundle to the wrong rows. The source path
  // is passed apart from them because it names the file to be copied, not a value given for the
  // row.
  return kit::to_py(project->add_bundle_with({name, session_id, speaker_id, extra}, source)).release();
}
// Since the copy keeps its own file name, two recordings both called take1.wav in different
// folders cannot both be added; the second is refused until it is renamed.
KIT_METHOD(Project, add_bundle, "(name, source_audio_path, *, session_id=None, speaker_id=None, extra=None) -> int",
           "Registers a WAV file as a new bundle and returns its id.\n\n"
           "The file is checked first, from its header and the length of its data (a file that "
           "`load_wav` would refuse is refused, with the same error, before anything is written), then copied to `signals/original/` under its own file name, and the bundle "
           "records its sample rate, channel count and frame count. A file of that name already in "
           "`signals/original/` is refused. `extra` is JSON text, stored as given.");

KIT_FORWARD_PROJECT(bundles, vonel::corpus::Project::bundles, "()", "Every bundle of the project, as a list of Bundle in id order.");

// After a rename the bundle's name and its file name may no longer resemble each other, so neither
// can be worked out from the other.
KIT_FORWARD_PROJECT(rename_bundle, vonel::corpus::Project::rename_bundle, "(bundle_id, new_name)",
                    "Renames a bundle; leading and trailing white space is removed and a blank name refused. "
                    "The WAV file keeps its name.");

// The rows go first and the file last because a file removal cannot be rolled back. If the
// transaction fails, the bundle still has its audio; in the opposite order it could be left
// without any.
KIT_FORWARD_PROJECT(delete_bundle, vonel::corpus::Project::delete_bundle, "(bundle_id)",
                    "Deletes a bundle with its tiers, annotations, derived-signal rows and processing runs, "
                    "in one transaction, then removes its WAV file, unless another row names that file or "
                    "it is no file of signals/original/ (the row goes whatever path it stores).\n\n"
                    "An unknown id does nothing. While a target or notebook entry refers to the bundle the "
                    "delete fails and nothing is removed.");

KIT_FORWARD_PROJECT(load_audio, vonel::corpus::Project::load_audio, "(bundle_id)",
                    "Decodes the bundle's WAV file and returns it as an Audio.");

// The lookup runs from bundle to session to instrument to calibration, and a gap at any step gives
// None instead of an error. A caller that gets None has no offset for turning dB FS into dB SPL.
KIT_FORWARD_PROJECT(bundle_calibration, vonel::corpus::Project::bundle_calibration, "(bundle_id)",
                    "The calibration of the instrument of the bundle's session, as a new Calibration.\n\n"
                    "None when the bundle does not exist, has no session, its session no instrument, or the "
                    "instrument no (readable) calibration.");

// ---- speakers, sessions, instruments ----------------------------------------------------------

KIT_FORWARD_PROJECT_FILL(add_speaker, vonel::corpus::Project::add_speaker,
                         "(name, *, sex=None, birth_year=None, notes=None, extra=None)",
                         "Adds a speaker and returns its id. `extra` is JSON text, stored as given.",
                         vonel::corpus::SpeakerSpec, name, sex, birth_year, notes, extra);

KIT_FORWARD_PROJECT(speakers, vonel::corpus::Project::speakers, "()", "Every speaker, as a list of Speaker in id order.");

// This raises for an unknown id, where bundle_calibration answers None; get_session and
// get_instrument behave the same way as this one.
KIT_FORWARD_PROJECT(get_speaker, vonel::corpus::Project::get_speaker, "(id)", "The speaker with this id; an unknown id raises RuntimeError.");

// An instrument must be added before the session that names it. The times are free text to this
// call, so an end earlier than the start is stored too.
KIT_FORWARD_PROJECT_FILL(add_session, vonel::corpus::Project::add_session,
                         "(name, *, started_at=None, ended_at=None, location=None, instrument_id=None, "
                         "protocol_id=None, notes=None, extra=None)",
                         "Adds a recording session and returns its id.\n\n"
                         "`started_at`, `ended_at` and `extra` are stored as given (not checked as timestamps or "
                         "JSON); `instrument_id` and `protocol_id` must name existing rows.",
                         vonel::corpus::SessionSpec, name, started_at, ended_at, location, instrument_id, protocol_id, notes, extra);

KIT_FORWARD_PROJECT(sessions, vonel::corpus::Project::sessions, "()", "Every session, as a list of Session in id order.");

KIT_FORWARD_PROJECT(get_session, vonel::corpus::Project::get_session, "(id)", "The session with this id; an unknown id raises RuntimeError.");

PyObject* add_instrument(kit::ArgsOf<kit::Text, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Class<Calibration>::Kind>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  auto [name, kind, serial, calibration, extra] =
      a.take();
  // Stays empty when no calibration is given, and the instrument is then stored without one, which
  // bundle_calibration later reports as None.
  std::optional<Calibration> stored;
  // The first * opens the optional argument and the second reaches the Calibration behind it.
  // Holding a value instead of a reference keeps the spec independent of the Python object.
  if (calibration) stored = **calibration;  // the two numbers, copied now
  // Filled by position again: kind, serial and extra are all optional texts, so their order must
  // match the spec's fields.
  return kit::to_py(project->add_instrument({name, kind, serial, stored, extra})).release();
}
KIT_METHOD(Project, add_instrument, "(name, *, kind=None, serial=None, calibration=None, extra=None) -> int",
           "Adds a capture instrument and returns its id.\n\n"
           "`calibration` is a Calibration whose two values are copied when the call is made; they "
           "must be finite.");

KIT_FORWARD_PROJECT(instruments, vonel::corpus::Project::instruments, "()", "Every instrument, as a list of Instrument in id order.");

KIT_FORWARD_PROJECT(get_instrument, vonel::corpus::Project::get_instrument, "(instrument_id)",
                    "The instrument with this id; an unknown id raises RuntimeError.");

}  // namespace
