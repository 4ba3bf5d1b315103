#!/usr/bin/env python3
"""Prints the table of scripts/bench.sh: each goal of the goals file against
the Google Benchmark JSON results of one run.

Usage: bench_table.py GOALS RESULTS_DIR PROGRAM...
"""
import json
import os
import re
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(results, program):
    """Benchmarks of one program by name: the median where repetitions ran."""
    path = os.path.join(results, program + ".json")
    try:
        with open(path) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    runs = {}
    for b in doc.get("benchmarks", []):
        name = b.get("run_name", b.get("name"))
        for suffix in ("/real_time", "/manual_time"):
            name = name[: -len(suffix)] if name.endswith(suffix) else name
        # A fixed iteration count is part of the run's name, not of the goal's.
        name = re.sub(r"/iterations:[0-9]+$", "", name)
        kind = b.get("aggregate_name")
        if kind not in (None, "median"):
            continue
        if kind == "median" or name not in runs:
            runs[name] = b
    return runs


def rate(ours, peer):
    """The measure both report: (name, ours, peer), higher is faster."""
    for key in ("bytes_per_second", "items_per_second"):
        if key in ours and key in peer:
            return key, ours[key], peer[key]
    def inverse(b):
        return 1.0 / (b["real_time"] * UNIT.get(b.get("time_unit", "ns"), 1e-9))
    return "time", inverse(ours), inverse(peer)


def show(key, value):
    if key == "bytes_per_second":
        return f"{value / 1e9:.2f} GB/s" if value >= 1e9 else f"{value / 1e6:.1f} MB/s"
    if key == "items_per_second":
        return f"{value / 1e6:.2f} M/s" if value >= 1e6 else f"{value:.1f} /s"
    if key == "time":
        seconds = 1.0 / value
        return f"{seconds * 1e3:.2f} ms" if seconds >= 1e-3 else f"{seconds * 1e6:.1f} us"
    return f"{value / 1e6:.1f} MB" if value >= 1e6 else f"{value:.0f}"


def main():
    goals_file, results, programs = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    rows = []
    short = 0
    for line in open(goals_file):
        line = line.split("#", 1)[0].split()
        if not line or line[0] not in programs:
            continue
        program, ours_name, peers, goal = line[0], line[1], line[2].split("|"), float(line[3])
        measure = line[4] if len(line) > 4 else "rate"
        runs = load(results, program)
        ours = runs.get(ours_name) if runs else None
        problem = None
        if runs is None:
            problem = "no results"
        elif ours is None:
            problem = f"{ours_name} did not run"
        elif ours.get("error_occurred"):
            problem = f"{ours_name}: {ours.get('error_message', 'error')}"
        candidates = []
        if peers == ["-"] and measure.startswith("max:") and not problem:
            # No peer: the counter itself at most the goal.
            counter = measure[4:]
            if counter not in ours:
                problem = f"{ours_name} reports no {counter}"
            else:
                value = ours[counter]
                met = value <= goal
                short += 0 if met else 1
                rows.append((ours_name, "-", f"{value:.1f} {counter}", "-", f"{value:.2f}", f"<= {goal:g}",
                             "" if met else "short"))
                continue
        for name in peers:
            peer = runs.get(name) if runs else None
            if peer is None or peer.get("error_occurred") or problem:
                continue
            if measure.startswith("max:"):
                counter = measure[4:]
                if counter in ours and counter in peer and peer[counter] > 0:
                    candidates.append((ours[counter] / peer[counter], name, counter, ours[counter], peer[counter]))
            else:
                key, o, p = rate(ours, peer)
                candidates.append((o / p, name, key, o, p))
        if not problem and not candidates:
            problem = "no peer ran: " + ", ".join(peers)
        if problem:
            rows.append((ours_name, "-", "-", "-", "-", f"{goal:g}", "FAILED " + problem))
            short += 1
            continue
        if measure.startswith("max:"):
            ratio, name, key, o, p = max(candidates)
            met = ratio <= goal
            goal_text = f"<= {goal:g}"
        else:
            ratio, name, key, o, p = min(candidates)  # against the fastest peer
            met = ratio >= goal
            goal_text = f">= {goal:g}"
        short += 0 if met else 1
        rows.append((ours_name, name, show(key, o), show(key, p), f"{ratio:.2f}", goal_text, "" if met else "short"))
    head = ("benchmark", "peer or floor", "ours", "peer", "ratio", "goal", "")
    width = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    for r in [head] + rows:
        print("  ".join(c.ljust(width[i]) for i, c in enumerate(r)).rstrip())
    print(f"\n{len(rows) - short} of {len(rows)} goals met in this run" + (f"; {short} short" if short else ""))


if __name__ == "__main__":
    main()
