#!/usr/bin/env python3
"""The README's three charts, drawn by gnuplot from the JSON of one
make bench run (kernels_bench --benchmark_out=FILE, one file per build):

  exactness-cost.svg   per category at the default mode (64 bits, to nearest),
                       4096 points: cycles per point of the dispatcher, each
                       exact implementation, and the plain loops
  workloads.svg        the workload suite as heat maps: the dispatcher's ratio
                       to the plain long double loop, matrix kind x point kind
  sizes.svg            cycles per point against points per call, 1 to 4M,
                       for the dispatcher and the long double loop

    chart.py OUT_DIR RESULTS.json [RESULTS.json ...]

Categories, implementations, matrix and point kinds are read from the
benchmarks' names, in the order the benchmark lists them.
"""
import datetime
import math
import os
import subprocess
import sys
import tempfile

from results import Results, build_name, cpu_model

# Okabe and Ito's colour-blind-safe palette.
OKABE_ITO = ["#000000", "#E69F00", "#56B4E9", "#009E73", "#CC79A7", "#0072B2", "#D55E00",
             "#F0E442"]
NOT_IMPLEMENTATIONS = {"dispatch", "plain", "floor", "model", "workload"}
LOOPS = [("plain/general_long_double", "long double loop", "#D55E00", 1),
         ("plain/general_float_sse2", "float loop, SSE2", "#0072B2", 2),
         ("plain/general_float_avx2", "float loop, AVX2", "#0072B2", 3)]
FONT = "font 'sans,11'"


def categories(runs):
    found = []
    for _, r in runs:
        for what in r.names("dispatch/"):
            c = what.split("/", 1)[1]
            if c not in found:
                found.append(c)
    return found


def implementations(runs, cats):
    found = []
    for _, r in runs:
        for (what, _, _, _) in r.figures:
            impl, _, c = what.partition("/")
            if impl not in NOT_IMPLEMENTATIONS and c in cats and impl not in found:
                found.append(impl)
    return found


def caption(runs):
    dates = sorted(r.context.get("date", "")[:10] for _, r in runs)
    day = dates[-1] if dates and dates[-1] else datetime.date.today().isoformat()
    family = model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "cpu family" and not family:
                    family = value.strip()
                elif key == "model" and not model:
                    model = value.strip()
    except OSError:
        pass
    cpu = cpu_model() + (f" (family {family}, model {model})" if family else "")
    return f"{cpu}, measured {day} by make bench (TSC cycles, median of paired blocks)"


def caption_label(runs):
    """The machine and the date at the foot of the chart (set in the first panel)."""
    text = caption(runs).replace("'", "")
    return (f"set label '{text}' at screen 0.006, screen 0.02 left font 'sans,10' "
            "tc rgb '#444444'")


def panel(k, build, runs, ylabel, body, plot):
    """One build's panel; the first carries the y axis title and the caption."""
    return "\n".join(["unset label", caption_label(runs) if k == 0 else "", *body,
                      f"set title '{build} build'",
                      f"set ylabel {ylabel}" if k == 0 else "unset ylabel", plot])


def draw(out, width, height, title, settings, panels):
    """The panels side by side in one SVG, under one title."""
    script = "\n".join([f"set terminal svg size {width},{height} dynamic noenhanced {FONT}",
                        f"set output '{out}'", *settings,
                        f"set multiplot layout 1,{len(panels)} title '{title}'", *panels,
                        "unset multiplot", "set output"])
    subprocess.run(["gnuplot"], input=script + "\n", text=True, check=True)


def spread(values, gap):
    """Positions for labels at values (log10 space), at least gap apart,
    each as near its value as the others allow."""
    order = sorted(range(len(values)), key=lambda i: values[i])
    pos = [0.0] * len(values)
    last = -math.inf
    for i in order:
        pos[i] = max(values[i], last + gap)
        last = pos[i]
    return pos


def cost_chart(out, tmp, runs):
    cats = categories(runs)
    impls = implementations(runs, cats)
    series = ["dispatch"] + impls
    colours = dict(zip(series, OKABE_ITO))
    lo, hi = math.inf, 0
    for _, r in runs:
        for who in series:
            for c in cats:
                v = r.get(f"dispatch/{c}" if who == "dispatch" else f"{who}/{c}", "cycles/point")
                if v:
                    lo, hi = min(lo, v), max(hi, v)
    ymin = 10 ** math.floor(math.log10(lo) - 0.1)
    ymax = hi * 4  # room for the key above the bars
    xtics = ", ".join(f"'{c}' {i}" for i, c in enumerate(cats))
    plots = []
    for k, (build, r) in enumerate(runs):
        cols = []
        here = [w for w in series if any(
            r.get(f"dispatch/{c}" if w == "dispatch" else f"{w}/{c}") is not None for c in cats)]
        width = 0.84 / len(here)
        for j, w in enumerate(here):
            dat = os.path.join(tmp, f"cost-{build}-{w}.dat")
            with open(dat, "w") as f:
                for i, c in enumerate(cats):
                    v = r.get(f"dispatch/{c}" if w == "dispatch" else f"{w}/{c}", "cycles/point")
                    if v is None:
                        continue
                    x = i + (j - (len(here) - 1) / 2) * width
                    f.write(f"{x} {v} {x - width / 2} {x + width / 2} {ymin} {v}\n")
            if os.path.getsize(dat):
                cols.append(f"'{dat}' using 1:2:3:4:5:6 with boxxyerror fs solid 0.9 border "
                            f"rgb '#333333' lc rgb '{colours[w]}' "
                            f"title '{'dispatcher' if w == 'dispatch' else w}'")
        lines = []
        for what, name, colour, dash in LOOPS:
            v = r.get(what, "cycles/point")
            if v is None:
                continue
            lines.append(f"set arrow from graph 0, first {v} to graph 1, first {v} nohead "
                         f"lw 2 dt {dash} lc rgb '{colour}' front")
            # the long double loop's label above its line, the float loops' above
            # and below theirs, which lie close together
            above = dash != 3
            lines.append(f"set label '{name}: {v:.1f}' at graph 0.99, first "
                         f"{v * (1.22 if above else 0.8)} right boxed tc rgb '{colour}' "
                         "font 'sans,10' front")
        plots.append(panel(k, build, runs, "'TSC cycles per point (log scale)'",
                           ["unset arrow", *lines], "plot " + ", ".join(cols)))
    draw(out, 620 * len(runs), 560, "What does exactness cost? Exact implementations (bars) "
         "against the plain loops (lines; the float loops give other bits)", [
        "set logscale y",
        f"set yrange [{ymin}:{ymax}]",
        "set format y '%g'",
        "set grid ytics lc rgb '#dddddd'",
        f"set xtics ({xtics}) nomirror font 'sans,10'",
        f"set xrange [-0.6:{len(cats) - 0.4}]",
        "set xlabel 'matrix category (4096 points per call, stride 8, 64 bits, to nearest)'",
        "set key inside top left horizontal maxrows 1 samplen 1.5 width -1 box opaque",
        "set style textbox opaque noborder",
        "set bmargin 5",
    ], plots)


def workload_chart(out, tmp, runs):
    matrices, points = {}, {}
    for _, r in runs:
        for what in r.names("workload/dispatch/"):
            _, _, m, p, _ = what.split("/")
            matrices.setdefault(m, None)
            points.setdefault(p, None)
    matrices, points = list(matrices), list(points)
    plots = []
    for k, (build, r) in enumerate(runs):
        dat = os.path.join(tmp, f"heat-{build}.dat")
        with open(dat, "w") as f:
            for y, m in enumerate(matrices):
                for x, p in enumerate(points):
                    what = f"workload/dispatch/{m}/{p}/nearest"
                    v = r.get(what)
                    if v is None:
                        continue
                    share = r.get(what, "exact%") or 0
                    text = f"{v:.2f}" + (f"\\n{share:.2g}%" if share else "")
                    f.write(f'{x} {y} {v} "{text}"\n')
        ytics = ", ".join(
            f"'{m} ({r.label(f'workload/dispatch/{m}/{points[0]}/nearest').replace(':', ', ')})' "
            f"{y}" for y, m in enumerate(matrices))
        xtics = ", ".join(f"'{p}' {x}" for x, p in enumerate(points))
        left = 0.03 + k / len(runs) * 0.9
        plots.append(panel(
            k, build, runs, "'matrix (category, implementation the dispatcher ran)' offset 1", [
                f"set lmargin at screen {left + 0.19:.3f}",
                f"set rmargin at screen {left + 0.43:.3f}",
                f"set ytics ({ytics})",
                f"set xtics ({xtics}) rotate by -30",
                "unset colorbox" if k < len(runs) - 1 else "set colorbox",
            ], f"plot '{dat}' using 1:2:(0.5):(0.5):3 with boxxyerror fc palette fs solid 1 "
            f"notitle, '' using 1:2:4 with labels font 'sans,9' notitle"))
    draw(out, 720 * len(runs), 580, "Does it hold on my data? The dispatcher at 64 bits, to "
         "nearest: ratio to the plain loop, and the share of elements recomputed", [
        "set xrange [-0.5:%g]" % (len(points) - 0.5),
        "set yrange [%g:-0.5]" % (len(matrices) - 0.5),
        "set logscale cb 2",
        "set cbrange [0.25:4]",
        "set cbtics ('0.25' 0.25, '0.5' 0.5, '1 = the loop' 1, '2' 2, '4' 4)",
        "set cblabel 'dispatcher time / plain long double loop time'",
        # blue where the dispatcher beats the loop, white at the loop, orange
        # and vermillion where it is slower
        "set palette defined (0 '#56B4E9', 0.5 '#FFFFFF', 0.75 '#E69F00', 1 '#D55E00')",
        "set xlabel 'points (4096 per call, stride 8)'",
        "set tics nomirror",
        "set bmargin 8",
    ], plots)


def size_chart(out, tmp, runs):
    cats = categories(runs)
    shown = [c for c in cats if c in ("general", "3d_no_rot", "2d", "2d_no_rot", "identity")]
    shown = shown or cats
    plots = []
    ns = [n for _, r in runs for n in r.sizes("plain/general_long_double")]
    xmax = max(ns) if ns else 4194304
    for k, (build, r) in enumerate(runs):
        lines, labels = [], []
        entries = [(f"dispatch/{c}", f"dispatcher, {c}", OKABE_ITO[(i + 1) % 8], 1, 2)
                   for i, c in enumerate(shown)]
        entries.append(("plain/general_long_double", "long double loop", "#D55E00", 1, 3))
        ends = []
        for what, name, colour, dash, width in entries:
            points = r.sizes(what)
            if not points:
                continue
            dat = os.path.join(tmp, f"size-{build}-{what.replace('/', '_')}.dat")
            with open(dat, "w") as f:
                for n in sorted(points):
                    f.write(f"{n} {points[n]}\n")
            lines.append(f"'{dat}' using 1:2 with linespoints lw {width} dt {dash} pt 7 ps 0.5 "
                         f"lc rgb '{colour}' notitle")
            ends.append((math.log10(points[max(points)]), name, colour))
        pos = spread([e[0] for e in ends], 0.09)
        for (_, name, colour), p in zip(ends, pos):
            labels.append(f"set label '{name}' at first {xmax * 1.6}, first {10 ** p} left "
                          f"tc rgb '{colour}' font 'sans,10'")
        plots.append(panel(k, build, runs, "'TSC cycles per point (log scale)'", labels,
                           "plot " + ", ".join(lines)))
    draw(out, 640 * len(runs), 520, "Cycles per point against call size: the dispatcher per "
         "category and the plain long double loop", [
        "set logscale xy",
        f"set xrange [0.7:{xmax * 1.4}]",
        "set xtics ('1' 1, '16' 16, '256' 256, '4K' 4096, '64K' 65536, '4M' 4194304) nomirror",
        "set format y '%g'",
        "set grid lc rgb '#dddddd'",
        "set xlabel 'points per call (stride 8, 64 bits, to nearest)'",
        "set rmargin 23",
        "set bmargin 5",
    ], plots)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_dir, paths = sys.argv[1], sys.argv[2:]
    runs = [(build_name(p), Results(p)) for p in paths]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        cost_chart(os.path.join(out_dir, "exactness-cost.svg"), tmp, runs)
        workload_chart(os.path.join(out_dir, "workloads.svg"), tmp, runs)
        size_chart(os.path.join(out_dir, "sizes.svg"), tmp, runs)


if __name__ == "__main__":
    main()
