#!/usr/bin/env python3
"""Cycles per point against array size, one line per benchmark, and below
each panel the ratio to the plain loop measured alongside, from the JSON
that kernels_bench writes (--benchmark_out=FILE); drawn by gnuplot.

    chart.py OUT.svg RESULTS.json [RESULTS.json ...]
"""
import json
import re
import os
import subprocess
import sys
import tempfile

SHOWN = ["x87/general", "x87/3d", "x87/2d", "x87/3d_no_rot", "x87/2d_no_rot",
         "x87/perspective", "x87/identity", "plain/general_long_double"]


def medians(paths, counter):
    """{(name, stride): {n: value}} of one counter, from the median aggregates."""
    series = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median" or counter not in b:
                continue
            bits = re.search(r"/bits:(\d+)", b["run_name"])
            if bits and bits.group(1) != "3":
                continue  # the chart shows the default 64-bit precision
            name, _, args = b["run_name"].partition("/n:")
            n, _, rest = args.partition("/stride:")
            stride = int(rest.split("/")[0])
            series.setdefault((name, stride), {})[int(n)] = b[counter]
    return series


def panel(tmp, series, stride, title, ylabel):
    lines = []
    for name in SHOWN:
        points = series.get((name, stride))
        if not points:
            continue
        dat = os.path.join(tmp, f"{name.replace('/', '_')}_{stride}_{len(title)}.dat")
        with open(dat, "w") as f:
            for n in sorted(points):
                f.write(f"{n} {points[n]}\n")
        style = "lw 3 lc rgb 'black'" if name.startswith("plain") else "lw 2 pt 7 ps 0.6"
        lines.append(f"'{dat}' using 1:2 with linespoints {style} title '{name}'")
    return f"set title '{title}'\nset ylabel '{ylabel}'\nplot " + ", ".join(lines)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, paths = sys.argv[1], sys.argv[2:]
    cycles = medians(paths, "cycles/point")
    ratios = medians(paths, "ratio")
    strides = sorted({s for (_, s) in cycles})
    with tempfile.TemporaryDirectory() as tmp:
        plots = [panel(tmp, cycles, s, f"source stride {s}: TSC cycles per point",
                       "cycles per point (median)") for s in strides]
        plots += [panel(tmp, ratios, s, f"source stride {s}: ratio to the plain loop",
                        "ratio (median of paired blocks)") for s in strides]
        script = "\n".join([
            f"set terminal svg size {600 * len(strides)},900 dynamic noenhanced "
            "font 'sans,11'",
            f"set output '{out}'",
            "set logscale x 4",
            "set format x '%.0s%c'",
            "set xlabel 'points per call'",
            "set yrange [0:*]",
            "set grid",
            "set key outside right top",
            f"set multiplot layout 2,{len(strides)}",
            *plots,
            "unset multiplot",
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
