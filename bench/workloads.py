#!/usr/bin/env python3
"""The workload suite's tables, in markdown, from the JSON of kernels_bench
runs (make bench writes build/bench-i386.json and build/bench-amd64.json).

    workloads.py RESULTS.json [RESULTS.json ...]
    workloads.py --readme README.md RESULTS.json [...]   rewrite the README's copy

Every figure is a ratio to the plain long double loop timed in the same
blocks, 4096 points, stride 8. A cell in bold is more than 1.15 times the
same implementation's cell for its category on random data (a random matrix,
uniform points in +-100): the target of the workload suite. In parentheses,
the share of elements recomputed by the exact path, where it is not 0.
"""
import sys

from results import Results, build_name

BEGIN = "<!-- workload tables: bench/workloads.py -->"
END = "<!-- end of workload tables -->"
TARGET = 1.15


def split(what):
    """workload/<who>/<matrix>/<points>/<rounding> -> its four parts."""
    _, who, matrix, points, rounding = what.split("/")
    return who, matrix, points, rounding


def kinds(results):
    matrices, points = {}, {}
    for what in results.names("workload/dispatch/"):
        _, m, p, _ = split(what)
        matrices.setdefault(m, None)
        points.setdefault(p, None)
    return list(matrices), list(points)


def reference(results, who, category):
    """The random-data cell of the same implementation and category."""
    name = f"dispatch/{category}" if who == "dispatch" else f"{who}/{category}"
    return results.get(name)


def cell(results, who, matrix, points, rounding="nearest", bits=64, mark=True):
    what = f"workload/{who}/{matrix}/{points}/{rounding}"
    ratio = results.get(what, bits=bits)
    if ratio is None:
        return "–"
    text = f"{ratio:.2f}"
    category = results.label(what, bits=bits).split(":")[0]
    ref = reference(results, who, category) if mark else None
    if ref and ratio > TARGET * ref:
        text = f"**{text}**"
    share = results.get(what, "exact%", bits=bits)
    if share:
        text += f" ({percent(share)})"
    return text


def percent(share):
    return f"{share:.0f}%" if share >= 10 else f"{share:.2g}%"


def header(points, first):
    return [f"| {first} | " + " | ".join(points) + " |",
            "|---" * (len(points) + 1) + "|"]


def label_of(results, matrix, points):
    """category:implementation of the dispatcher's cell at the default mode."""
    return results.label(f"workload/dispatch/{matrix}/{points[0]}/nearest")


def implementations(results):
    """The implementations the run called directly, in the benchmark's order."""
    found = []
    for what in results.names("workload/"):
        who = split(what)[0]
        if who != "dispatch" and who not in found:
            found.append(who)
    return found


def grid(runs, title, first, row, cells):
    """One table: a row per build and matrix kind, a column per point kind."""
    matrices, points = kinds(runs[0][1])
    out = [title, ""] + header(points, first)
    for build, r in runs:
        for m in matrices:
            out.append(f"| {row(build, r, m, points)} | " +
                       " | ".join(cells(r, m, p) for p in points) + " |")
    return out + [""]


def tables(runs):
    impls = implementations(runs[0][1])
    out = grid(
        runs, "Dispatcher (`gl_transform_points2`), default mode (64 bits, to nearest); "
        "after the build, the implementation it ran:", "build, matrix (category)",
        lambda build, r, m, points: f"{build} {label_of(r, m, points).split(':')[-1]}, "
        f"{m} ({label_of(r, m, points).split(':')[0]})",
        lambda r, m, p: cell(r, "dispatch", m, p))
    out += grid(
        runs, "Dispatcher at 53 bits / 24 bits (to nearest) / 64 bits rounding down:",
        "build, matrix", lambda build, r, m, points: f"{build}, {m}",
        lambda r, m, p: " / ".join([cell(r, "dispatch", m, p, "nearest", 53),
                                    cell(r, "dispatch", m, p, "nearest", 24),
                                    cell(r, "dispatch", m, p, "down", 64, mark=False)]))
    out += grid(
        runs, "Each exact implementation called directly, default mode: " +
        " / ".join(impls) + ":", "build, matrix", lambda build, r, m, points: f"{build}, {m}",
        lambda r, m, p: " / ".join(cell(r, who, m, p) for who in impls))
    matrices, points = kinds(runs[0][1])
    out.append("The random-data cells the bold marks compare with (a random matrix of "
               "every element, uniform points in ±100), dispatcher / " + " / ".join(impls) + ":")
    out.append("")
    categories = []
    for _, r in runs:
        for m in matrices:
            c = label_of(r, m, points).split(":")[0]
            if c not in categories:
                categories.append(c)
    out.append("| build | " + " | ".join(categories) + " |")
    out.append("|---" * (len(categories) + 1) + "|")
    for build, r in runs:
        row = []
        for c in categories:
            figs = [reference(r, who, c) for who in ["dispatch"] + impls]
            row.append(" / ".join("–" if f is None else f"{f:.2f}" for f in figs))
        out.append(f"| {build} | " + " | ".join(row) + " |")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    readme = None
    if args[:1] == ["--readme"] and len(args) >= 2:
        readme, args = args[1], args[2:]
    if not args:
        sys.exit(__doc__)
    runs = [(build_name(p), Results(p)) for p in args]
    text = tables(runs)
    if readme is None:
        sys.stdout.write(text)
        return
    with open(readme) as f:
        old = f.read()
    if BEGIN not in old or END not in old:
        sys.exit(f"{readme}: no '{BEGIN}' ... '{END}' to replace")
    head, rest = old.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(readme, "w") as f:
        f.write(head + BEGIN + "\n\n" + text + "\n" + END + tail)


if __name__ == "__main__":
    main()
