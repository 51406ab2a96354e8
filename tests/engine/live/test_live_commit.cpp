// A stopped live recording committed into a project as a bundle with its processing run, or
// discarded; refusals leave the recording where it was, still committable or discardable.
#include <gtest/gtest.h>

#include <fstream>

#include "../corpus_support.hpp"
#include "audio/audio.hpp"
#include "error/error.hpp"
#include "live/commit.hpp"
#include "live/session.hpp"
#include "live_support.hpp"

namespace fs = std::filesystem;
namespace live = vonel::live;
using live_test::sine;

namespace {

// Records a synthetic tone through a live session, stops it, then commits or discards the result
// and checks the project's database rows and its files together. The fixture supplies a project
// that already holds one bundle, so bundle counts start at 1. recording() hands a test its stopped
// session, and message() turns a thrown error into text for exact comparison. A stopped session
// stays pending through refused or failed commits and gives up its directory once a commit or
// discard succeeds. The parameter text is checked on its own, without a project.
class LiveCommit : public corpus_test::ProjectWithBundle {
 protected:
  // A stopped session of the project holding `frames` mono frames of a tone.
  live::StoppedSession recording(size_t frames, const live::LiveConfig& config = {}) {
    live::LiveSession session = live::LiveSession::start(p().root(), config);
    // The feed takes interleaved samples, so the length is frames times channels: 1600 stereo
    // frames need 3200 samples.
    session.push_samples(sine(220, config.sample_rate, frames * config.channels));
    return session.stop();
  }
  std::string message(const std::function<void()>& f) { return corpus_test::error_of(f).what(); }
};

}  // namespace

TEST_F(LiveCommit, RecordingBecomesABundleWithItsRun) {
  live::LiveConfig config;
  config.channels = 2;
  config.sample_rate = 16000;
  live::StoppedSession stopped = recording(1600, config);
  const fs::path dir = stopped.dir();
  // The recipe has to be started before the commit, because the run row written by the commit is
  // expected to carry its id.
  const int64_t recipe = p().start_recipe("takes", std::nullopt);
  const std::string params = live::recording_parameters_json("default", config, stopped);
  const int64_t id = live::commit_recording(p(), stopped, "take 1", params);

  const auto bundle = p().bundle(id);
  EXPECT_EQ(bundle.name, "take 1");
  EXPECT_EQ(bundle.audio_relative_path, "signals/original/take_1.wav");
  EXPECT_EQ(bundle.sample_rate, 16000u);
  EXPECT_EQ(bundle.channels, 2u);
  EXPECT_EQ(bundle.n_frames, 1600u);
  const vonel::audio::Audio a = p().load_audio(id);
  // Compared without a tolerance: the 1600 * 2 = 3200 interleaved floats must survive both the
  // recording and the move into the project unchanged.
  EXPECT_EQ(std::vector<float>(a.samples.begin(), a.samples.end()), sine(220, 16000, 3200));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(stopped.pending());

  const auto runs = p().processing_runs(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, "live_recording");
  EXPECT_EQ(runs[0].processor_id, "vonel.live");
  EXPECT_EQ(runs[0].processor_version, "0.4.0");
  EXPECT_EQ(runs[0].status, "ok");
  EXPECT_EQ(runs[0].parameters, params);
  // Counts the run only if it belongs to the recipe and both optional columns are NULL rather than
  // empty strings.
  const std::string with_recipe = "SELECT COUNT(*) FROM processing_run WHERE recipe_run_id = " +
                                  std::to_string(recipe) +
                                  " AND input_tier_ids IS NULL AND weights_checksum IS NULL";
  EXPECT_EQ(count(with_recipe.c_str()), 1);

  EXPECT_EQ(message([&] { live::commit_recording(p(), stopped, "again", params); }),
            "corpus error: live: the recording was already committed or discarded");
}

TEST_F(LiveCommit, RefusedCommitLeavesTheRecordingCommittableOrDiscardable) {
  live::StoppedSession first = recording(500);
  live::commit_recording(p(), first, "take 1", "{}");
  live::StoppedSession second = recording(700);
  const fs::path wav = second.dir() / "audio.wav";
  // The bundle names differ, but "take?1" and "take 1" both turn into the file name take_1.wav, so
  // the clash shows up on the file that the first commit placed.
  EXPECT_EQ(message([&] { live::commit_recording(p(), second, "take?1", "{}"); }),
            "corpus error: commit_recording: destination already exists: " +
                (p().root() / "signals/original/take_1.wav").string());
  EXPECT_TRUE(second.pending());
  EXPECT_TRUE(fs::exists(wav));
  // The same session object is committed again under a free name, and its 700 frames show that the
  // refusal lost nothing.
  EXPECT_EQ(p().bundle(live::commit_recording(p(), second, "take 2", "{}")).n_frames, 700u);

  // Nothing captured: refused before the file system is touched; discarding still works.
  live::StoppedSession empty = recording(0);
  EXPECT_EQ(message([&] { live::commit_recording(p(), empty, "take 3", "{}"); }),
            "corpus error: commit_recording: no audio captured (frames_written = 0)");
  EXPECT_TRUE(fs::exists(empty.dir() / "audio.wav"));
  live::discard(empty);
  EXPECT_FALSE(fs::exists(empty.dir()));
  EXPECT_EQ(message([&] { live::discard(empty); }),
            "corpus error: live: the recording was already committed or discarded");
  // One bundle from the fixture plus take 1 and take 2; the refused commits added no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bundle"), 3);
}

TEST_F(LiveCommit, FailedInsertPutsTheFileBackAndKeepsNoRow) {
  live::StoppedSession stopped = recording(900);
  // The trigger aborts the insert of the run, so the commit fails on its database side. The bundle
  // row and the placed file must then both be undone.
  p().conn().execute(
      "CREATE TRIGGER refuse_runs BEFORE INSERT ON processing_run BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const vonel::EngineError e =
      corpus_test::error_of([&] { live::commit_recording(p(), stopped, "take", "{}"); });
  EXPECT_EQ(e.kind(), vonel::ErrorKind::Sqlite);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bundle"), 1);
  EXPECT_FALSE(fs::exists(p().root() / "signals/original/take.wav"));
  EXPECT_TRUE(fs::exists(stopped.dir() / "audio.wav"));
  EXPECT_TRUE(stopped.pending());
  // With the trigger gone the same recording commits under the same name, which works only if no
  // row or file of the first attempt stands in the way.
  p().conn().execute("DROP TRIGGER refuse_runs");
  EXPECT_EQ(p().bundle(live::commit_recording(p(), stopped, "take", "{}")).n_frames, 900u);
}

TEST_F(LiveCommit, DiscardRemovesTheDirectoryEvenWhenAlreadyGone) {
  live::StoppedSession stopped = recording(300);
  EXPECT_TRUE(fs::exists(stopped.dir()));
  live::discard(stopped);
  EXPECT_FALSE(fs::exists(stopped.dir()));
  live::StoppedSession gone = recording(300);
  // The directory vanishes behind the session's back; discarding has reached its goal already and
  // must not report an error.
  fs::remove_all(gone.dir());
  EXPECT_NO_THROW(live::discard(gone));
}

TEST(LiveParameters, JsonTextOfARecording) {
  live::LiveConfig defaults;
  // The duration is frames over rate, 2205 / 44100 = 0.05 s; the channel count does not enter into
  // it.
  EXPECT_EQ(live::recording_parameters_json("default", defaults,
                                            live::StoppedSession("d", 2205, 0, 44100, 1)),
            "{\"device\":\"default\",\"sample_rate\":44100,\"channels\":1,\"duration_s\":0.05,"
            "\"analysis_window_ms\":30,\"analysis_hop_ms\":10,\"num_formants\":4,\"dropped_samples\":0}");
  live::LiveConfig other;
  other.sample_rate = 48000;
  other.channels = 2;
  // Floats must print in their shortest form: 25.1f widened to double would otherwise show as
  // 25.1000003..., and 0.1f would likewise grow extra digits.
  other.analysis_window_ms = 25.1f;
  other.analysis_hop_ms = 0.1f;
  other.num_formants = 5;
  EXPECT_EQ(live::recording_parameters_json("USB \"Mic\"", other,
                                            live::StoppedSession("d", 1000, 7, 48000, 2)),
            "{\"device\":\"USB \\\"Mic\\\"\",\"sample_rate\":48000,\"channels\":2,"
            "\"duration_s\":0.020833333333333332,\"analysis_window_ms\":25.1,\"analysis_hop_ms\":0.1,"
            "\"num_formants\":5,\"dropped_samples\":7}");
}

TEST_F(LiveCommit, AFileThatNoBundleNamesGivesWay) {
  // What a process killed between placing a recording and committing its row leaves behind.
  const fs::path left = p().root() / "signals/original/take.wav";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // commit. It is no WAV file, so loading 400 frames later proves that it was replaced.
  std::ofstream(left) << "half a recording";
  live::StoppedSession stopped = recording(400);
  const int64_t id = live::commit_recording(p(), stopped, "take", "{}");
  EXPECT_EQ(p().load_audio(id).n_frames(), 400u);
  EXPECT_FALSE(stopped.pending());
}
