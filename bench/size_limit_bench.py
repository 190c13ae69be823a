#!/usr/bin/env python3
"""The size limit's cost: a 4096 x 4096 BC7 texture with its whole mip chain limited to 2048 (--max-size 2048
--keep-format: one level dropped, nothing decoded), beside the floor, `cp` of the resulting file and
`sync`. Rounds alternate the two; medians of wall time. The data goes to a folder outside the repository.

    bench/size_limit_bench.py BUILD_BIN_FOLDER [DATA_FOLDER] [--rounds N]
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

SIDE, LIMIT = 4096, 2048


def bc7_chain(path):
    """A valid BC7 texture (mode 6 blocks of varied endpoints and indices) with every mip level; the pixels do not
    matter, nothing is decoded."""
    blocks, side, levels = bytearray(), SIDE, 0
    pattern = bytes((0x40 | (k * 37 + 11) % 256) if i == 0 else (k * 131 + i * 29) % 256
                    for k in range(64) for i in range(16))
    while side >= 1:
        count = max(1, side // 4) ** 2
        blocks += (pattern * (count // 64 + 1))[:count * 16]
        levels += 1
        side //= 2
    header = bytearray(148)
    header[0:4] = b"DDS "
    fields = [124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000, SIDE, SIDE, (SIDE // 4) ** 2 * 16, 0, levels]
    for i, v in enumerate(fields):
        header[4 + 4 * i:8 + 4 * i] = v.to_bytes(4, "little")
    header[76:80] = (32).to_bytes(4, "little")
    header[80:84] = (0x4).to_bytes(4, "little")
    header[84:88] = b"DX10"
    header[108:112] = (0x401008).to_bytes(4, "little")
    for i, v in enumerate([98, 3, 0, 1, 0]):
        header[128 + 4 * i:132 + 4 * i] = v.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + blocks)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 7
    if "--rounds" in sys.argv:
        args.remove(str(rounds))
    tool = os.path.join(args[0], "reconvert")
    data = args[1] if len(args) > 1 else os.path.join(os.path.dirname(os.path.abspath(args[0])), "bench-size-limit")
    os.makedirs(data, exist_ok=True)
    source = os.path.join(data, "bc7_4096.dds")
    if not os.path.exists(source):
        bc7_chain(source)
    work, result, copy = (os.path.join(data, n) for n in ("work.dds", "result.dds", "copy.dds"))
    shutil.copyfile(source, result)
    subprocess.run([tool, "-q", "--max-size", str(LIMIT), "--keep-format", result], check=True)
    old = os.path.join(data, "old.dds")
    tool_times, floor_times, replace_times = [], [], []
    for _ in range(rounds):
        shutil.copyfile(source, work)
        shutil.copyfile(source, old)
        for name in (copy,):
            if os.path.exists(name):
                os.remove(name)
        os.sync()
        tool_times.append(timed([tool, "-q", "-j", "1", "--max-size", str(LIMIT), "--keep-format", work]))
        os.sync()
        floor_times.append(timed(["sh", "-c", f"cp '{result}' '{copy}' && sync"]))
        os.remove(copy)
        os.sync()
        # An in-place replace also frees the original's blocks: the floor with that too.
        replace_times.append(timed(["sh", "-c", f"cp '{result}' '{copy}' && sync && rm '{old}' && sync"]))
    with open(work, "rb") as a, open(result, "rb") as b:
        assert a.read() == b.read(), "the limited file differs between runs"
    t, f, r = (statistics.median(x) for x in (tool_times, floor_times, replace_times))
    print("| texture | file | reconvert | cp + sync | x | cp + sync + rm of the original | x |")
    print("|---|---|---|---|---|---|---|")
    print(f"| {SIDE} x {SIDE} BC7, mips, limited to {LIMIT} | {os.path.getsize(source) / 2**20:.1f} MiB -> "
          f"{os.path.getsize(result) / 2**20:.1f} MiB | {t * 1000:.1f} ms | {f * 1000:.1f} ms | {t / f:.2f} | "
          f"{r * 1000:.1f} ms | {t / r:.2f} |")


if __name__ == "__main__":
    main()
