"""Helpers of the live tests, also imported by the child interpreters of the device tests."""
import os
import time


def wait_for(condition):
    """Waits (at most about twenty seconds) until condition() holds; returns whether it did."""
    for _ in range(4000):
        if condition():
            return True
        time.sleep(0.005)
    return condition()


def thread_names():
    """The names of this process's threads (Linux keeps 15 bytes of each)."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    return names


def live_threads():
    return [n for n in thread_names() if n.startswith("vonel-live")]
