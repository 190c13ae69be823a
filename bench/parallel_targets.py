"""The targets of bench/compare that use the whole machine: the job on every core against nvcompress and a durable
copy, the one-thread job against the library as it was before it had threads, the cost per megapixel at three
sizes, a collection of textures through the tool, and several host threads converting at once.

"Before" is a build of the commit before the thread pool arrived (or --baseline REF), made from `git archive` in
the build folder, so both libraries run side by side in one run. Every figure is a median of hyperfine's runs, the
commands taking turns (or of host_threads' rounds, the two libraries taking turns); the machine is usually shared,
so they move between runs.
"""

import json
import os
import shlex
import shutil
import subprocess
import tempfile

MIB = 1024 * 1024


def verdict(ok):
    return "PASS" if ok else "MISS"


def baseline_ref(repo):
    """The commit before the one that added the thread pool, or None outside a git checkout."""
    result = subprocess.run(["git", "-C", repo, "log", "--diff-filter=A", "--format=%H", "--", "ops/pool/pool.cpp"],
                            capture_output=True, text=True)
    commits = result.stdout.split()
    return commits[-1] + "^" if result.returncode == 0 and commits else None


def build_baseline(repo, folder, ref, run):
    """Builds libconverter.so and reconvert_file of `ref` in folder/; returns (driver, library) or None."""
    stamp = os.path.join(folder, "ref")
    commit = subprocess.run(["git", "-C", repo, "rev-parse", ref], capture_output=True, text=True).stdout.strip()
    if not commit:
        return None
    source = os.path.join(folder, "src")
    if not os.path.exists(stamp) or open(stamp).read() != commit:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", repo, "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            return None
        with open(stamp, "w") as f:
            f.write(commit)
    build = os.path.join(folder, "build")
    run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DCONVERTER_BENCH=ON",
         "-DCONVERTER_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "reconvert_file", "converter"],
        stdout=subprocess.DEVNULL)
    return os.path.join(build, "bin", "reconvert_file"), os.path.join(build, "bin", "libconverter.so")


def hyperfine(commands, runs, work, run, env=None):
    """Times (name, command, prepare) triples on every core; name -> median seconds over `runs` runs of each.

    The machine is shared, so its load drifts: rather than all runs of one command and then all of the next, the
    commands take turns in rounds of three runs each (one hyperfine call per round), and the medians are taken over
    every run of every round."""
    q = shlex.quote
    out = os.path.join(work, "hyperfine-all.json")
    times = {name: [] for name, _, _ in commands}
    for round_index in range((runs + 2) // 3):
        args = ["hyperfine", "-N", "--warmup", "1" if round_index == 0 else "0", "--runs", "3", "--export-json", out]
        for name, _, prepare in commands:
            args += ["--prepare", " ".join(map(q, prepare)), "--command-name", name]
        args += [" ".join(map(q, command)) for _, command, _ in commands]
        run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for r in json.load(f)["results"]:
                times[r["command"]] += r["times"]
    return {name: sorted(t)[len(t) // 2] for name, t in times.items()}


def peak(helper, command, prepare, env=None):
    subprocess.run(prepare, check=True)
    result = subprocess.run([helper] + command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed under peak_rss")
    return int(result.stdout.split()[-1])


def rgba8_bytes(width, height, mips):
    return sum(max(1, width >> k) * max(1, height >> k) * 4 for k in range(mips))


def measure(repo, folder, data, runs, run, dds_shape, ref=None):
    """Runs every measurement; returns the printed lines, the Markdown lines and the targets."""
    cores = len(os.sched_getaffinity(0))
    driver = os.path.join(folder, "bin", "reconvert_file")
    helper = os.path.join(folder, "bin", "peak_rss")
    tool = os.path.join(folder, "bin", "reconvert")
    host = os.path.join(folder, "bin", "host_threads")
    library = os.path.join(folder, "bin", "libconverter.so")
    ref = ref or baseline_ref(repo)
    before = build_baseline(repo, os.path.join(folder, "baseline"), ref, run) if ref else None
    q = shlex.quote
    lines, markdown, targets = [], [], []
    env_one = dict(os.environ, CONVERTER_THREADS="1")
    env_all = {k: v for k, v in os.environ.items() if k != "CONVERTER_THREADS"}

    work = tempfile.mkdtemp(prefix="compare-all-", dir=data)
    try:
        # The 2048 texture as a process on every core, one thread, and as the library was before.
        source = os.path.join(data, "photo_2048_dxt3.dds")
        given, job, synced = (os.path.join(work, n) for n in ("in.dds", "job.dds", "synced.dds"))
        shutil.copyfile(source, given)
        restore = ["sh", "-c", f"cp {q(given)} {q(job)} && sync {q(job)}"]
        commands = [
            ("ours, every core", [driver, job], restore),
            ("ours, CONVERTER_THREADS=1", ["env", "CONVERTER_THREADS=1", driver, job], restore),
        ]
        if before:
            # Through env as well, so both one-thread commands pay the same extra exec.
            commands.append(("before threads (one thread)", ["env", "CONVERTER_THREADS=1", before[0], job], restore))
        commands += [
            ("nvcompress -bc1 -fast", ["nvcompress", "-bc1", "-fast", given, os.path.join(work, "nv.dds")],
             ["true"]),
            ("cp, then sync the copy", ["sh", "-c", f"cp {q(given)} {q(synced)} && sync {q(synced)}"],
             ["rm", "-f", synced]),
        ]
        seconds = hyperfine(commands, runs, work, run, env=env_all)
        ours, nv, copy = seconds["ours, every core"], seconds["nvcompress -bc1 -fast"], seconds["cp, then sync the copy"]
        lines.append(f"every core ({cores}), medians of {runs} runs")
        lines.append(f"{'whole job, 2048 x 2048':<32}{'median':>12}{'ours / it':>12}")
        markdown += ["| Whole job, 2048 x 2048 DXT3, every core | Median | Ours / it |", "|---|---:|---:|"]
        for name, _, _ in commands:
            lines.append(f"{name:<32}{seconds[name] * 1e3:>9.1f} ms{ours / seconds[name]:>12.3f}")
            markdown.append(f"| {name} | {seconds[name] * 1e3:.1f} ms | {ours / seconds[name]:.3f} |")
        targets.append(("whole job, every core <= 0.05 x nvcompress -bc1 -fast", ours / nv, ours <= 0.05 * nv))
        targets.append(("whole job, every core <= 1.5 x (cp, then sync)", ours / copy, ours <= 1.5 * copy))
        if before:
            one, old = seconds["ours, CONVERTER_THREADS=1"], seconds["before threads (one thread)"]
            targets.append(("CONVERTER_THREADS=1 no slower than before", one / old, one <= old))

        # Time and peak memory per megapixel (of the top level) as the texture grows.
        lines.append("")
        lines.append(f"{'size, every core':<20}{'median':>12}{'per MP':>12}{'peak RSS':>12}{'per MP':>12}"
                     f"{'RSS limit':>12}")
        markdown += ["", "| Size, every core | Median | Per megapixel | Peak RSS | Per megapixel | RSS limit |",
                     "|---|---:|---:|---:|---:|---:|"]
        sizes_ok = True
        for size in (2048, 4096, 8192):
            path = os.path.join(data, f"photo_{size}_dxt3.dds")
            width, height, mips, _ = dds_shape(path)
            sized_in, sized_job = os.path.join(work, f"in{size}.dds"), os.path.join(work, f"job{size}.dds")
            shutil.copyfile(path, sized_in)
            sized_restore = ["sh", "-c", f"cp {q(sized_in)} {q(sized_job)} && sync {q(sized_job)}"]
            t = hyperfine([(f"ours {size}", [driver, sized_job], sized_restore)], max(3, runs // (size // 2048)),
                          work, run, env=env_all)[f"ours {size}"]
            rss = peak(helper, [driver, sized_job], sized_restore, env=env_all)
            bc1 = os.path.getsize(sized_job)
            limit = (os.path.getsize(path) + rgba8_bytes(width, height, mips) + bc1) * 1.1 + 4 * MIB
            sizes_ok = sizes_ok and rss <= limit
            mp = width * height / 1e6
            lines.append(f"{size:<20}{t * 1e3:>9.1f} ms{t * 1e3 / mp:>9.2f} ms{rss / MIB:>8.1f} MiB"
                         f"{rss / MIB / mp:>8.2f} MiB{limit / MIB:>8.1f} MiB")
            markdown.append(f"| {size} x {size} | {t * 1e3:.1f} ms | {t * 1e3 / mp:.2f} ms | {rss / MIB:.1f} MiB | "
                            f"{rss / MIB / mp:.2f} MiB | {limit / MIB:.1f} MiB |")
            os.remove(sized_in)
        targets.append(("peak RSS <= 1.1 x (file + RGBA8 + BC1) + 4 MiB, all sizes", None, sizes_ok))

        # The collection through the tool, through nvcompress on every core, and as a durable copy.
        collection = os.path.join(data, "collection")
        files = sorted(os.path.join(d, n) for d, _, ns in os.walk(collection) for n in ns if n.endswith(".dds"))
        total = sum(os.path.getsize(f) for f in files)
        fresh, copied, nv_out = (os.path.join(work, n) for n in ("fresh", "copied", "nv-out"))
        flush = "find {0} -exec sync {{}} +"
        commands = [
            ("reconvert (defaults)", [tool, "-q", fresh],
             ["sh", "-c", f"rm -rf {q(fresh)} && cp -r {q(collection)} {q(fresh)} && {flush.format(q(fresh))}"]),
            (f"nvcompress -bc1 -fast, xargs -P {cores}",
             ["sh", "-c", f"cd {q(collection)} && find . -name '*.dds' | xargs -P {cores} -I{{}} sh -c "
                          f"'nvcompress -bc1 -fast \"$1\" {q(nv_out)}/$(echo \"$1\" | tr / _) >/dev/null 2>&1' sh {{}}"],
             ["sh", "-c", f"rm -rf {q(nv_out)} && mkdir {q(nv_out)}"]),
            ("cp -r, then sync of the copy", ["sh", "-c", f"cp -r {q(collection)} {q(copied)} && "
                                                          f"{flush.format(q(copied))}"],
             ["rm", "-rf", copied]),
        ]
        seconds = hyperfine(commands, max(3, runs // 2), work, run, env=env_all)
        ours = seconds["reconvert (defaults)"]
        lines.append("")
        lines.append(f"collection: {len(files)} files, {total / MIB:.1f} MiB")
        markdown += ["", f"| Collection, {len(files)} files, {total / MIB:.0f} MiB | Median | Ours / it |",
                     "|---|---:|---:|"]
        for name, _, _ in commands:
            lines.append(f"{name:<40}{seconds[name] * 1e3:>9.1f} ms{ours / seconds[name]:>10.3f}")
            markdown.append(f"| {name} | {seconds[name] * 1e3:.1f} ms | {ours / seconds[name]:.3f} |")
        nv = seconds[commands[1][0]]
        copy = seconds["cp -r, then sync of the copy"]
        targets.append(("collection <= 0.2 x nvcompress on every core", ours / nv, ours <= 0.2 * nv))
        targets.append(("collection <= 0.75 x (cp -r, then sync)", ours / copy, ours <= 0.75 * copy))

        # Eight host threads, each converting its own copy of the 2048 texture.
        rounds = max(6, runs - runs % 3)

        def host_run(lib, env):
            """Three rounds of host_threads: their times in seconds, and the most threads seen."""
            out = subprocess.run([host, lib, given, "8", "3"], capture_output=True, text=True, env=env)
            if out.returncode != 0:
                raise RuntimeError(f"host_threads failed on {lib}")
            rows = [line.split() for line in out.stdout.splitlines() if line.startswith("round")]
            return [float(r[2]) / 1e3 for r in rows], max(int(r[4]) for r in rows)

        # The two libraries take turns, a few rounds each, and the medians are over all their rounds.
        now_runs, old_runs, now_threads, old_threads = [], [], 0, 0
        for _ in range(rounds // 3):
            s_now, t_now = host_run(library, env_all)
            now_runs += s_now
            now_threads = max(now_threads, t_now)
            if before:
                s_old, t_old = host_run(before[1], env_all)
                old_runs += s_old
                old_threads = max(old_threads, t_old)
        now_s = sorted(now_runs)[len(now_runs) // 2]
        lines.append("")
        lines.append(f"eight host threads, each its own copy of the 2048 texture (median of {rounds} rounds)")
        lines.append(f"{'ours, every core':<40}{now_s * 1e3:>9.1f} ms, at most {now_threads} threads")
        markdown += ["", "| Eight host threads, each its own 2048 texture | Median | Threads at most |",
                     "|---|---:|---:|", f"| ours | {now_s * 1e3:.1f} ms | {now_threads} |"]
        if before:
            old_s = sorted(old_runs)[len(old_runs) // 2]
            lines.append(f"{'before threads':<40}{old_s * 1e3:>9.1f} ms, at most {old_threads} threads")
            markdown.append(f"| before threads | {old_s * 1e3:.1f} ms | {old_threads} |")
            targets.append(("eight host threads no slower than before", now_s / old_s, now_s <= old_s))
        targets.append((f"eight host threads: at most cores + 8 = {cores + 8} threads", now_threads,
                        now_threads <= cores + 8))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not before:
        lines.append("(no build of the library before threads: not a git checkout)")
    return lines, markdown, targets
