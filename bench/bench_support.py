"""What the project benchmarks share: a bundle of silence to hang tiers on."""
import wave


def add_silent_bundle(project, directory, name="b", seconds=1.0):
    """A bundle of `seconds` of 16 kHz 16-bit mono silence, its WAV written into `directory`;
    returns its id."""
    source = directory / f"{name}.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * int(seconds * 16000))
    return project.add_bundle(name, source)
