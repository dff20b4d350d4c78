"""Reads the JSON that kernels_bench writes (--benchmark_out=FILE): the
median of each benchmark's repetitions, keyed by what it ran and its
arguments, and the run's context. Shared by chart.py and workloads.py."""
import json
import os
import re

PRECISION_BITS = {0: 24, 2: 53, 3: 64}  # the x87 precision-control values
ARGS = re.compile(r"^(?P<what>.*?)/n:(?P<n>\d+)/stride:(?P<stride>\d+)/bits:(?P<pc>\d+)")


class Results:
    def __init__(self, path):
        with open(path) as f:
            data = json.load(f)
        self.context = data["context"]
        self.figures = {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            m = ARGS.match(b["run_name"])
            if not m:
                continue
            key = (m["what"], int(m["n"]), int(m["stride"]),
                   PRECISION_BITS.get(int(m["pc"]), 64))
            self.figures[key] = dict(b, label=b.get("label", ""))

    def get(self, what, counter="ratio", n=4096, stride=8, bits=64):
        """One counter of one benchmark, or None when the run lacks it."""
        f = self.figures.get((what, n, stride, bits))
        return None if f is None or counter not in f else f[counter]

    def label(self, what, n=4096, stride=8, bits=64):
        f = self.figures.get((what, n, stride, bits))
        return "" if f is None else f["label"]

    def names(self, prefix):
        """The benchmarks whose names start with prefix, in order of first appearance."""
        seen = {}
        for (what, _, _, _) in self.figures:
            if what.startswith(prefix):
                seen.setdefault(what, None)
        return list(seen)

    def sizes(self, what, counter="cycles/point", stride=8, bits=64):
        """{n: value} over every size the run holds."""
        return {n: f[counter] for (w, n, s, b), f in self.figures.items()
                if w == what and s == stride and b == bits and counter in f}


def build_name(path):
    """i386, amd64 or aarch64, from the name make bench gives the file
    (bench-i386.json)."""
    stem = os.path.basename(path)
    stem = stem[:-5] if stem.endswith(".json") else stem
    return stem[6:] if stem.startswith("bench-") else stem


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"
