"""The harness every benchmark shares.

Both sides run in this one process. Each gets one warm-up call first (page faults, FFT plans, lazy
imports and caches land there, not in the figure); then the two sides are timed in interleaved
rounds, the order swapping every round, so that a slow spell of the machine hits both alike, and
the best round of each counts. Every ratio is printed as vonel/peer: below 1, vonel is faster.
The verdict is taken against the peer a user would pick for the same result.
"""
import time


def best_of(fn, repeats=5):
    """One side alone: the best of `repeats` timed calls after one warm-up call, in seconds."""
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


class SelfTimed:
    """A side that times itself: calling `fn` returns the seconds of the part that counts, so that
    a setup or a clean-up around it (a fresh tier to write into, a program's start-up) stays out of
    the figure."""

    def __init__(self, fn):
        self.fn = fn


def _timed(fn):
    if isinstance(fn, SelfTimed):
        return fn.fn()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def compare(vonel_fn, peer_fn, repeats=5, warmup=True):
    """(vonel seconds, peer seconds): both warmed up (unless the caller did it, `warmup=False`),
    then best of `repeats` interleaved rounds. Either side may be a SelfTimed."""
    if warmup:
        _timed(vonel_fn)
        _timed(peer_fn)
    times = {id(vonel_fn): [], id(peer_fn): []}
    for k in range(repeats):
        for fn in ((vonel_fn, peer_fn) if k % 2 == 0 else (peer_fn, vonel_fn)):
            times[id(fn)].append(_timed(fn))
    return min(times[id(vonel_fn)]), min(times[id(peer_fn)])


def seconds_text(t):
    return f"{t * 1e3:9.1f} ms" if t < 10 else f"{t:9.2f} s "


def report(name, t_vonel, t_peer, peer_name, target=None):
    """One line: both times and vonel/peer, with the verdict against `target` (a ratio to stay
    at or below) when there is one."""
    ratio = t_vonel / t_peer
    verdict = ""
    if target is not None:
        verdict = f"   ({'meets' if ratio <= target else 'MISSES'} the target <= {target:.3g})"
    print(f"{name:<34} vonel {seconds_text(t_vonel)}   {peer_name} {seconds_text(t_peer)}   "
          f"vonel/{peer_name} {ratio:5.2f}{verdict}")
    return ratio


def report_floor(name, t_vonel, t_floor, what, target=None):
    """The physical floor of a result (what any implementation must spend) and vonel's ratio to it,
    with the verdict against `target` (a ratio to stay at or below) when there is one."""
    ratio = t_vonel / t_floor
    verdict = ""
    if target is not None:
        verdict = f"   ({'meets' if ratio <= target else 'MISSES'} the target <= {target:.3g})"
    print(f"{name:<34} floor {seconds_text(t_floor)}   ({what})   vonel/floor {ratio:5.2f}{verdict}")
