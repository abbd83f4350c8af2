"""Turns zandek-bench's JSON report into the tables the performance notes quote.

usage: bench_table.py REPORT.json

With repetitions, each figure comes from the fastest run: on a shared machine
the other load only ever adds time, so the fastest run is the closest to what
the code itself costs.
"""

import json
import re
import sys


def fastest_rows(report):
    """One row per benchmark: its fastest repetition, or the median where the
    report holds only aggregates."""
    rows, medians = {}, {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type", "iteration") == "iteration":
            if name not in rows or b["cpu_time"] < rows[name]["cpu_time"]:
                rows[name] = b
        elif b.get("aggregate_name") == "median":
            medians[name] = b
    for name, b in medians.items():
        rows.setdefault(name, b)
    return rows


LOAD = re.compile(r"ProcessorLoad/(mono|stereo)/(\d+)/ultra_(on|off)/block_(\d+)")


def load_table(rows):
    cases = []
    for name, b in rows.items():
        m = LOAD.match(name)
        if m:
            cases.append((m.group(1), int(m.group(2)), m.group(3), int(m.group(4)), b))
    if not cases:
        return
    per_frame = {(c, r, u, bs): b["ns_per_frame"] for c, r, u, bs, b in cases}
    print("Real-time load of one instance (processing time / audio duration)")
    print()
    print("| channels | rate (Hz) | ultra | block | load (% of one core) | ns per frame | per frame vs 512 |")
    print("|---|---|---|---|---|---|---|")
    for c, r, u, bs, b in sorted(cases, key=lambda x: (x[0] != "stereo", x[1], x[2], x[3])):
        base = per_frame.get((c, r, u, 512))
        ratio = f"{b['ns_per_frame'] / base:.2f}x" if base else ""
        print(f"| {c} | {r} | {u} | {bs} | {b['load_pct']:.2f} | {b['ns_per_frame']:.0f} | {ratio} |")
    print()


def other_table(rows):
    others = [(n, b) for n, b in rows.items() if not LOAD.match(n)]
    if not others:
        return
    print("| benchmark | time | counters |")
    print("|---|---|---|")
    for name, b in others:
        counters = {
            k: v
            for k, v in b.items()
            if isinstance(v, (int, float))
            and k not in ("real_time", "cpu_time", "iterations", "repetitions", "repetition_index",
                          "threads", "family_index", "per_family_instance_index")
        }
        text = ", ".join(f"{k} {v:.4g}" for k, v in counters.items())
        print(f"| {name} | {b['cpu_time']:.4g} {b['time_unit']} | {text} |")
    print()


def main():
    with open(sys.argv[1]) as f:
        report = json.load(f)
    rows = fastest_rows(report)
    context = report.get("context", {})
    print(f"{context.get('host_name', '')}: {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load average {context.get('load_avg', '?')}")
    print()
    load_table(rows)
    other_table(rows)


if __name__ == "__main__":
    main()
