"""Bundles for the import benchmarks: an import needs a bundle of its own each time, since the tier
names are taken after the first, so they are all made before the clock starts."""
import wave


def silent_bundles(project, directory, seconds, count):
    """`count` bundles of `seconds` of 16 kHz silence, each from its own WAV file; their ids."""
    ids = []
    for k in range(count):
        wav = directory / f"b{k}.wav"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(b"\0\0" * int(seconds * 16000))
        ids.append(project.add_bundle(f"b{k}", wav))
    return ids
