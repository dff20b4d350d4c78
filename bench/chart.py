#!/usr/bin/env python3
"""Cycles per point against array size, one line per benchmark, from the
JSON that kernels_bench writes (--benchmark_out=FILE); drawn by gnuplot.

    chart.py OUT.svg RESULTS.json [RESULTS.json ...]
"""
import json
import os
import subprocess
import sys
import tempfile

SHOWN = ["x86/general", "x86/3d", "x86/2d", "x86/3d_no_rot", "x86/2d_no_rot",
         "x86/perspective", "x86/identity", "plain/general_long_double"]


def medians(paths):
    """{(name, stride): {n: cycles}} from the median aggregates."""
    series = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median" or "cycles/point" not in b:
                continue
            name, _, args = b["run_name"].partition("/n:")
            n, _, rest = args.partition("/stride:")
            stride = int(rest.split("/")[0])
            series.setdefault((name, stride), {})[int(n)] = b["cycles/point"]
    return series


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, paths = sys.argv[1], sys.argv[2:]
    series = medians(paths)
    strides = sorted({s for (_, s) in series})
    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for stride in strides:
            lines = []
            for name in SHOWN:
                points = series.get((name, stride))
                if not points:
                    continue
                dat = os.path.join(tmp, f"{name.replace('/', '_')}_{stride}.dat")
                with open(dat, "w") as f:
                    for n in sorted(points):
                        f.write(f"{n} {points[n]}\n")
                width = 3 if name.startswith("plain") else 2
                dash = "dt 2" if name.startswith("plain") else "dt 1"
                lines.append(f"'{dat}' using 1:2 with linespoints lw {width} {dash} "
                             f"title '{name}'")
            plots.append(f"set title 'source stride {stride}'\nplot " + ", ".join(lines))
        script = "\n".join([
            f"set terminal svg size {560 * len(strides)},460 dynamic font 'sans,11'",
            f"set output '{out}'",
            "set logscale x 4",
            "set format x '%.0s%c'",
            "set xlabel 'points per call'",
            "set ylabel 'TSC cycles per point (median)'",
            "set yrange [0:*]",
            "set grid",
            "set key top left",
            f"set multiplot layout 1,{len(strides)}",
            *plots,
            "unset multiplot",
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
