"""The timing rule every benchmark shares: the best of several runs, after one warm-up run
(page faults, FFT plans, lazy imports and caches land in the warm-up, not in the figure)."""
import time


def best_of(fn, repeats=5):
    fn()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)
