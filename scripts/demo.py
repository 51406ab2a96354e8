"""A short tour of what vonel does today: synthesise a recording, analyse it, annotate it in a
project, exchange the annotations, and let a criterion propose regions for a campaign."""
import json
import math
import tempfile
import wave
from pathlib import Path

import numpy as np

import vonel


def synthesise(path: Path, rate=16000, seconds=1.5):
    """A stereo 16-bit WAV of a buzzy 220 Hz vowel-like tone (harmonics falling 6 dB per octave,
    a little breath noise), louder on the left than on the right."""
    t = np.arange(int(rate * seconds)) / rate
    tone = sum(np.sin(2 * math.pi * 220 * k * t) / k for k in range(1, 18))
    tone = 0.4 * tone / np.abs(tone).max()
    tone += 0.01 * np.random.default_rng(1).standard_normal(t.size)
    frames = np.stack([tone, 0.5 * tone], axis=1)
    pcm = np.round(frames * 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def main():
    print(f"vonel {vonel.version()} (corpus schema v{vonel.schema_version()})")
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "demo.wav"
        synthesise(path)
        probe = vonel.probe_wav(path)
        print("header only:", probe)
        print(f"  loading it will take {probe.decoded_bytes} bytes")
        audio = vonel.load_wav(path)
        print("decoded:    ", audio)
        samples = audio.samples
        mono = audio.mono()
        print(f"  {samples.size} interleaved float32 samples, peak {np.abs(samples).max():.4f}")
        print(f"  mono mixdown: {mono.size} frames, RMS {np.sqrt(np.mean(mono ** 2)):.4f}")

        times, f0_hz, voicing = vonel.voiced_pitch(audio)
        voiced = voicing >= 0.45
        print(f"pitch (boersma): {voiced.sum()} of {len(times)} frames voiced, "
              f"median F0 {np.median(f0_hz[voiced]):.1f} Hz (the tone is 220 Hz)")
        _, _, db = vonel.intensity(audio)
        print(f"intensity: mean {db.mean():.1f} dB re full scale over {db.size} frames")
        print(f"MFCC: {vonel.mfcc(audio).shape} (frames, coefficients); "
              f"Whisper log-mel: {vonel.log_mel_whisper(audio).shape}")
        spectrum = vonel.ltas(audio)
        print(f"long-term spectrum: {spectrum}, alpha ratio {spectrum.alpha_ratio():.1f} dB")

        project = vonel.new_project(Path(d) / "corpus", "demo corpus")
        print("a new project:", project)
        speaker = project.add_speaker("S01", sex="f", birth_year=1990)
        bundle_id = project.add_bundle("vowel a", path, speaker_id=speaker)
        for b in project.bundles():
            print("  bundle:", b)
        print("  loaded back:", project.load_audio(bundle_id))

        project.set_rubric("demo rubric")
        project.set_rubric_statuses([("ok", None, 0), ("unsure", "check again", 1)])
        project.set_rubric_tier("vowels", "one interval per vowel", closed=True)
        project.set_controlled_vocabulary("vowels", [("a", None, 0), ("i", None, 1), ("u", None, 2)])
        run = vonel.recipe.start(project, "hand annotation")
        tiers = [project.add_tier(bundle_id, name, "interval") for name in ("ann1", "ann2")]
        project.add_interval(tiers[0], 0.10, 0.70, label="a", status="ok")
        project.add_interval(tiers[1], 0.05, 0.65, label="a", status="unsure")
        project.add_interval(tiers[1], 0.80, 1.40, label="i")
        project.record_processing_run(bundle_id, "plugin", "demo.hand_annotation",
                                      output_tier_ids=tiers)
        vonel.recipe.end(project, run, "ok")
        print(f"merged {project.merge_tiers(bundle_id, ['ann1', 'ann2'], 'vowels')} intervals:")
        vowels = project.tiers(bundle_id)[-1]
        for interval in project.intervals(vowels.id):
            print("  ", interval, interval.status)
        try:
            project.add_interval(vowels.id, 1.5, 1.6, label="e")
        except RuntimeError as e:
            print("a label outside the vocabulary:", e)
        script = vonel.recipe.generate_script(project, run)
        print(f"replay script {Path(script).name}: {len(Path(script).read_text().splitlines())} lines")

        textgrid = Path(d) / "ann2.TextGrid"
        project.export_textgrid(bundle_id, textgrid, tier_ids=[tiers[1]])
        print(f"exported {textgrid.name}: {len(textgrid.read_text().splitlines())} lines of Praat TextGrid")
        second = Path(d) / "demo_take2.wav"
        second.write_bytes(path.read_bytes())
        copy_id = project.add_bundle("vowel a, take 2", second)
        new_tiers = project.import_textgrid(textgrid, copy_id)
        print(f"imported it into bundle {copy_id}: tiers {new_tiers}, "
              f"labels {[i.label for i in project.intervals(new_tiers[0])]}")

        eaf = Path(d) / "vowels.eaf"
        project.export_eaf(bundle_id, eaf, tier_ids=[vowels.id])
        print(f"exported {eaf.name} for ELAN; imported back as tiers {project.import_eaf(eaf, copy_id)}")

        print("pitch by every method (median of voiced frames, Hz):")
        for method in ("boersma", "autocorrelation", "windowed_autocorrelation", "yin", "pyin", "swipe"):
            _, hz, v = vonel.voiced_pitch(audio, method=method)
            print(f"   {method:>24}: {np.median(hz[v >= 0.45]):.1f}")
        frames = vonel.formants(audio)
        print(f"formants: {len(frames)} frames; the middle one: {frames[len(frames) // 2]}")
        report = vonel.perturbation(audio)
        print(f"voice: {report}")
        print(f"  HNR {vonel.hnr(audio):.1f} dB, CPPS {vonel.cpps(audio):.1f} dB")

        track = project.add_tier(bundle_id, "f0 track", "continuous_numeric")
        _, hz, v = vonel.voiced_pitch(audio)
        project.write_continuous_numeric(track, np.where(v >= 0.45, hz, 0.0).astype(np.float64), 100.0)
        print(f"dense tier: {project.derived_signal(track)}")
        print(f"  stored as {Path(project.dense_path(track)).name}, "
              f"{project.read_continuous_numeric(track).size} samples read back")

        rule = {"select": {"tier": "vowels"}, "where": "mean(f0) > 200", "emit": {"kind": "span"}}
        high = project.set_criterion("high vowels", "structured", json.dumps(rule), "vowels")
        print(f"criterion {high.name!r} proposes {project.run_criterion(high.id, bundle_id)} regions; "
              f"{project.generate_targets_from_criterion(high.id, bundle_id)} campaign targets")
        project.assign_targets_randomly(bundle_id, ["ana", "ben"], 7)
        for a in project.assignments(bundle_id):
            print("  ", a)
        print("  progress:", project.target_progress(bundle_id))
        try:
            vonel.load_wav(Path(d) / "missing.wav")
        except ValueError as e:
            print("a missing file:", e)


if __name__ == "__main__":
    main()
