#!/usr/bin/env python3
"""Times reconvert over whole collections (bench/make_collection.py) beside the floors of reading them, and measures
its peak memory.

    collection_bench.py --tool build/linux/bin/reconvert [--repeat N] [--jobs N] [--work DIR] [--no-cold]
                        [--markdown FILE] [--json FILE] COLLECTION...
    collection_bench.py --tool build/linux/bin/reconvert --files 50     (a smoke run; see below)

For each collection, in rounds (--repeat, default 3), on a fresh copy made by `cp -r` and flushed (not timed):
  dry run     reconvert -q -n -j <cores> --json dry.json COPY, over the fresh copy
  header      bench/read_headers: the first 148 bytes (a DDS header with its DX10 extension) of every *.dds
              file on <cores> threads, after a walk of the folders
  cat         find COPY -iname '*.dds' -print0 | xargs -0 -P <cores> -n 64 cat >/dev/null
  real run    reconvert -q -j <cores> --json real.json COPY, which converts the copy
  re-run      the same command once more over the converted copy
  cp -r+sync  cp -r COLLECTION DEST, then sync of every copied file and folder (find DEST -exec sync {} +)
Cold: the page cache is dropped (sync; echo 3 > /proc/sys/vm/drop_caches; root only) just before the command.
Warm: the same command run again straight after, so what it reads is cached; the warm real run is on a second
fresh copy, whose pages the copying left in the cache. Each command runs under bench/peak_rss, which forks it and
waits for it with wait4: its own peak resident memory (ru_maxrss, the largest of the process and the children it
waited for), from the helper's few pages up. Wall time is a monotonic clock around it. The small programs
bench/peak_rss.cpp and bench/read_headers.cpp are compiled with g++ into the work folder. Every figure is the median of the rounds; peak RSS is the
median over the cold and warm runs of a command.

Printed as Markdown: a table per collection, then the targets of a whole mod list: a 20,000-file run with --json at
most 300 MiB, at most 1.3 x growth from 5,000 to 20,000 files (measured between the collections of those sizes
when both are given, otherwise between the smallest and the largest), and a re-run at most 1.5 x the header read,
cold and warm. It exits 0 whether the targets pass or not: speed is reviewed by people.

--files N is a smoke run: it makes an N-file collection in a temporary folder (bench/make_collection.py, its pool
under --work), runs every command once, warm only, and exits non-zero if any of them fails or the tool's JSON does
not list N files. The machine's other work moves the figures, so the load average is printed with them.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
DROP = "/proc/sys/vm/drop_caches"


def helper(name, work):
    """bench/NAME.cpp compiled into work/ (again when the source is newer)."""
    source, binary = os.path.join(HERE, name + ".cpp"), os.path.join(work, name)
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", source, "-o", binary + ".tmp"], check=True)
        os.replace(binary + ".tmp", binary)
    return binary


def can_drop_caches():
    try:
        os.sync()
        with open(DROP, "w") as f:
            f.write("3")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open(DROP, "w") as f:
        f.write("3")


def timed(command, peak_rss):
    """Runs command under bench/peak_rss (a small process that forks it and waits for it with wait4, so the peak
    starts from its few pages, not from this Python's: the peak survives exec); (wall seconds, peak RSS in bytes,
    exit status). The command's output is discarded."""
    start = time.perf_counter()
    child = subprocess.Popen([peak_rss] + command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    out = child.communicate()[0]
    wall = time.perf_counter() - start
    return wall, int(out or 0), child.returncode


def untimed(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def flush(folder):
    return f"find {shlex.quote(folder)} -exec sync {{}} +"


def fresh_copy(collection, copy):
    shutil.rmtree(copy, ignore_errors=True)
    untimed(["sh", "-c", f"cp -r {shlex.quote(collection)} {shlex.quote(copy)} && {flush(copy)}"])


def collection_size(folder):
    count = size = 0
    for d, _, names in os.walk(folder):
        for n in names:
            if n.lower().endswith(".dds"):
                count += 1
                size += os.path.getsize(os.path.join(d, n))
    return count, size


def bench_collection(collection, args, cold):
    """{measure: {"cold"/"warm": [(wall, rss, status)...]}}, plus the real run's totals."""
    work = os.path.join(args.work, "run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copy, dest = os.path.join(work, "copy"), os.path.join(work, "dest")
    peak_rss = helper("peak_rss", args.work)
    jobs = str(args.jobs)
    tool = [args.tool, "-q", "-j", jobs, "--json"]
    commands = {
        "dry run": tool + [os.path.join(work, "dry.json"), "-n", copy],
        "header read": [helper("read_headers", args.work), copy, jobs],
        "cat": ["sh", "-c", f"find {shlex.quote(copy)} -type f -iname '*.dds' -print0 | "
                            f"xargs -0 -P {jobs} -n 64 cat >/dev/null"],
        "real run": tool + [os.path.join(work, "real.json"), copy],
        "re-run": tool + [os.path.join(work, "rerun.json"), copy],
        "cp -r + sync": ["sh", "-c", f"cp -r {shlex.quote(collection)} {shlex.quote(dest)} && {flush(dest)}"],
    }
    results = {name: {"cold": [], "warm": []} for name in commands}

    def measure(name, state=None):  # state None: run, checked, not recorded (to warm the cache, or to convert)
        if state == "cold":
            drop_caches()
        outcome = timed(commands[name], peak_rss)
        if outcome[2] != 0:
            sys.exit(f"collection_bench.py: {name} exited with {outcome[2]}: {shlex.join(commands[name])}")
        if state:
            results[name][state].append(outcome)

    for round_ in range(args.repeat):
        print(f"  round {round_ + 1} of {args.repeat}", file=sys.stderr, flush=True)
        fresh_copy(collection, copy)
        for name in ("dry run", "header read", "cat", "real run", "re-run"):
            measure(name, "cold" if cold else None)  # the real run converts the copy for the re-run
            if name != "real run":
                measure(name, "warm")
        with open(os.path.join(work, "real.json")) as f:
            totals = json.load(f)["totals"]
        fresh_copy(collection, copy)  # its pages are cached: the copying wrote them
        measure("real run", "warm")
        shutil.rmtree(dest, ignore_errors=True)
        measure("cp -r + sync", "cold" if cold else None)
        shutil.rmtree(dest, ignore_errors=True)
        measure("cp -r + sync", "warm")
        shutil.rmtree(dest, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    return results, totals


def median_of(runs, field):
    values = [r[field] for r in runs if r is not None]
    return statistics.median(values) if values else None


def seconds(value):
    if value is None:
        return "-"
    return f"{value:.2f} s" if value >= 1 else f"{value * 1000:.0f} ms"


def table(name, count, size, results, totals, cold):
    lines = [f"| {count:,} files, {size / 2**30:.2f} GiB | Cold | / header | Warm | / header | Peak RSS |",
             "|---|---:|---:|---:|---:|---:|"]
    header = {s: median_of(results["header read"][s], 0) for s in ("cold", "warm")}
    labels = {"real run": "real run, `--json`", "re-run": "re-run over the converted copy",
              "dry run": "dry run `-n`, fresh copy", "header read": "floor: header of every file (148 bytes)",
              "cat": "floor: `cat` of every file", "cp -r + sync": "floor: `cp -r` + `sync`"}
    for measure, label in labels.items():
        row = [label]
        for state in ("cold", "warm"):
            t = median_of(results[measure][state], 0)
            row.append(seconds(t) if cold or state == "warm" else "-")
            row.append(f"{t / header[state]:.2f}" if t is not None and header[state] else "-")
        rss = median_of(results[measure]["cold"] + results[measure]["warm"], 1)
        row.append(f"{rss / MIB:.1f} MiB")
        lines.append("| " + " | ".join(row) + " |")
    done = ", ".join(f"{k.replace('_', ' ')} {v:,}" for k, v in totals.items()
                     if isinstance(v, int) and v and k not in ("files", "size_before", "size_after", "bytes_saved",
                                                                "skipped", "bytes_per_second"))
    lines.append("")
    lines.append(f"Real run of {os.path.basename(name)}: {done}; "
                 f"{totals['size_before'] / MIB:,.0f} MiB -> {totals['size_after'] / MIB:,.0f} MiB.")
    return lines


def targets(measured, cold):
    """Target rows over every collection measured: [(count, results)]."""
    lines = ["| Target | Measured | |", "|---|---:|---|"]

    def verdict(ok):
        return "PASS" if ok else "MISS"

    def rss(results):
        return median_of(results["real run"]["cold"] + results["real run"]["warm"], 1)

    by_count = {count: results for count, results in measured}
    largest = max(by_count)
    if largest >= 20000:
        peak = rss(by_count[largest])
        lines.append(f"| {largest:,} files with `--json`: peak RSS at most 300 MiB | {peak / MIB:.1f} MiB | "
                     f"{verdict(peak <= 300 * MIB)} |")
    low, high = (5000, 20000) if 5000 in by_count and 20000 in by_count else (min(by_count), largest)
    if low != high:
        growth = rss(by_count[high]) / rss(by_count[low])
        lines.append(f"| peak RSS growth, {low:,} to {high:,} files, at most 1.3 x | {growth:.2f} x | "
                     f"{verdict(growth <= 1.3)} |")
    for count, results in sorted(measured):
        for state in ("cold", "warm") if cold else ("warm",):
            ratio = median_of(results["re-run"][state], 0) / median_of(results["header read"][state], 0)
            lines.append(f"| {count:,} files, re-run at most 1.5 x header read, {state} | {ratio:.2f} x | "
                         f"{verdict(ratio <= 1.5)} |")
    return lines


def smoke(args):
    """Makes an N-file collection and runs every command once; fails when a command or the tool's report does."""
    with tempfile.TemporaryDirectory(dir=args.work) as temp:
        collection = os.path.join(temp, f"collection-{args.files}")
        untimed([sys.executable, os.path.join(HERE, "make_collection.py"), collection, "--files", str(args.files),
                 "--pool", os.path.join(args.work, "pool")])
        args.repeat = 1
        args.work = temp
        results, totals = bench_collection(collection, args, cold=False)
        count, size = collection_size(collection)
        print("\n".join(table(collection, count, size, results, totals, False)))
        if totals["files"] != args.files or totals["failed"] != 0:
            sys.exit(f"collection_bench.py: the real run listed {totals['files']} files, {totals['failed']} failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("collections", nargs="*", help="folders made by make_collection.py")
    parser.add_argument("--tool", help="the reconvert program (e.g. build/linux/bin/reconvert)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds; figures are their medians")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="-j of the tool, threads of floors")
    parser.add_argument("--work", help="scratch folder for the copies (default: beside the first collection)")
    parser.add_argument("--no-cold", action="store_true", help="warm runs only (no dropping of the page cache)")
    parser.add_argument("--files", type=int, help="smoke run: make a collection of this many files and run once")
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--json", help="also write every run's figures to this file")
    args = parser.parse_args()
    if not args.tool or not (args.collections or args.files):
        parser.error("give --tool and one or more collections (or --files N)")
    args.tool = os.path.abspath(args.tool)
    if args.files:
        args.work = os.path.abspath(args.work or tempfile.gettempdir())
        os.makedirs(args.work, exist_ok=True)
        smoke(args)
        return

    collections = [os.path.abspath(c) for c in args.collections]
    args.work = os.path.abspath(args.work or os.path.join(os.path.dirname(collections[0]), "bench-work"))
    os.makedirs(args.work, exist_ok=True)
    cold = not args.no_cold and can_drop_caches()
    load_before = os.getloadavg()
    out = [f"{os.cpu_count()} cores, `-j {args.jobs}`, medians of {args.repeat} rounds; "
           + ("cold runs after dropping the page cache" if cold else "no cold runs (page cache not dropped: "
              + ("--no-cold" if args.no_cold else f"{DROP} not writable") + ")")
           + f"; load average {load_before[0]:.1f} at the start", ""]
    measured, raw = [], {}
    for collection in collections:
        count, size = collection_size(collection)
        print(f"{collection}: {count} files, {size / 2**30:.2f} GiB", file=sys.stderr, flush=True)
        results, totals = bench_collection(collection, args, cold)
        measured.append((count, results))
        raw[collection] = {"files": count, "bytes": size, "totals": totals, "runs": results}
        out += table(collection, count, size, results, totals, cold) + [""]
    out += targets(measured, cold)
    load_after = os.getloadavg()
    out += ["", f"Load average {load_after[0]:.1f} at the end (1 minute), {load_after[2]:.1f} over 15 minutes."]
    text = "\n".join(out)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(raw, f, indent=1)


if __name__ == "__main__":
    main()
