#!/usr/bin/env python3
"""Makes a mod-like collection of DDS textures for bench/collection_bench.py, reproducibly from a seed.

    make_collection.py OUT --files N [--seed S] [--pool DIR] [--jobs J]

OUT (a folder outside the repository, e.g. /work/bench-data/collection-20000) gets N textures laid out as a mod list
does: mods/<NNN>_<Name>/textures/{armor,weapons,landscape,architecture,actors,clutter,plants,effects}/<set>/ and
mods/<NNN>_<Name>/interface/<kind>/, each texture set a diffuse map `*_d.dds` with, often, its normal map `*_n.dds`
and sometimes a specular `*_s.dds` or glow `*_g.dds` map; interface pictures have no suffix. The formats follow the
role, as they do in a game's files:
  diffuse     BC1 (DXT1), BC3 (DXT5) opaque or with real alpha, BC2 (DXT3) opaque or with alpha, BC7 opaque or with
              alpha, some of them sRGB (BC1, BC3, BC7 with a DX10 header); plants and effects mostly with alpha
  normal      BC5 (ATI2), BC1, BC7, made from the photograph as a height field
  specular    BC4 (ATI1) or BC1;  glow: BC1, BC4, BC3
  interface   uncompressed 32-bit BGRA or RGBA (opaque, alpha, sRGB), BC3 and BC7 with alpha
Square, 64 to 2048 pixels with full mip chains, small ones the most numerous (interface pictures at most 512):
  64: 22%  128: 26%  256: 25%  512: 17%  1024: 8%  2048: 2%
which averages about 200 KB a file (20,000 files are about 4 GB; the printout says what it made).

The pixels are crops of Debian's mate-backgrounds photographs (/usr/share/backgrounds/mate), cropped and resized by
ImageMagick and encoded by nvcompress (-fast, its mip chain), or, for BC7, which nvcompress does not write, by
bench/bc7_writer.cpp level by level (compiled here with g++). Each (format, size) has a pool of a few distinct
textures, made once and cached in the pool folder (default: `pool` beside OUT, a sub-folder per recipe), so making another collection takes
only the copying. Every file is a pool texture with a few bits of its colour data changed (two pixels' indices in
the top level, chosen so the texture stays valid and keeps its opaque or alpha nature), so no two files are alike.

The same seed gives the same names, formats and bytes (given the same nvcompress and ImageMagick). The free disk
space is checked before writing. OUT/.collection.json records what was made.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTOS = "/usr/share/backgrounds/mate"
CONVERT = "/usr/bin/convert"  # ImageMagick itself, not a stand-in earlier on PATH
POOL_VARIANTS = 4  # distinct textures per (format, size)
POOL_VERSION = 1  # the pool's sub-folder; a new number when its recipe changes

SIZES = [64, 128, 256, 512, 1024, 2048]
SIZE_WEIGHTS = [22, 26, 25, 17, 8, 2]
INTERFACE_SIZES = [64, 128, 256, 512]
INTERFACE_SIZE_WEIGHTS = [35, 35, 20, 10]

# Format kinds: the encoder ("nv" options or "bc7"), the alpha mask (None: opaque), the header rewrite after it.
KINDS = {
    "bc1": (["-bc1"], None, None),
    "bc1_srgb": (["-bc1"], None, "srgb"),
    "bc1_normal": (["-tonormal", "-bc1"], None, None),
    "bc2": (["-bc2"], None, None),
    "bc2_alpha": (["-alpha", "-bc2"], "cutout", None),
    "bc3": (["-bc3"], None, None),
    "bc3_srgb": (["-bc3"], None, "srgb"),
    "bc3_alpha": (["-alpha", "-bc3"], "gradient", None),
    "bc3_cutout": (["-alpha", "-bc3"], "cutout", None),
    "bc4": (["-bc4"], None, None),
    "bc5_normal": (["-tonormal", "-bc5"], None, None),
    "bc7": ("bc7", None, None),
    "bc7_srgb": ("bc7", None, "srgb"),
    "bc7_alpha": ("bc7", "cutout", None),
    "bgra": (["-rgb"], None, None),
    "bgra_alpha": (["-alpha", "-rgb"], "gradient", None),
    "rgba_alpha": (["-alpha", "-rgb"], "cutout", "rgba"),
    "rgba_srgb": (["-rgb"], None, "rgba_srgb"),
}

# Format by role: (kind, weight) lists.
DIFFUSE = [("bc1", 34), ("bc1_srgb", 5), ("bc3", 12), ("bc3_srgb", 3), ("bc2", 8), ("bc7", 12), ("bc7_srgb", 4),
           ("bc3_alpha", 6), ("bc3_cutout", 6), ("bc2_alpha", 3), ("bc7_alpha", 7)]
DIFFUSE_ALPHA = [("bc3_cutout", 35), ("bc3_alpha", 15), ("bc7_alpha", 20), ("bc2_alpha", 10), ("bc1", 20)]
NORMAL = [("bc5_normal", 55), ("bc1_normal", 30), ("bc7", 15)]
SPECULAR = [("bc4", 60), ("bc1", 40)]
GLOW = [("bc1", 50), ("bc4", 30), ("bc3", 20)]
INTERFACE = [("bgra", 25), ("bgra_alpha", 25), ("rgba_alpha", 20), ("rgba_srgb", 5), ("bc3_cutout", 15),
             ("bc7_alpha", 10)]

CATEGORIES = [  # folder under textures/, weight, sub-folders, piece names, diffuse formats
    ("armor", 20, ["iron", "steel", "leather", "ebony", "glass", "dwarven", "hide", "scaled"],
     ["cuirass", "boots", "gauntlets", "helmet", "shield", "cloak", "belt"], DIFFUSE),
    ("weapons", 12, ["iron", "steel", "elven", "orcish", "daedric", "silver"],
     ["sword", "dagger", "bow", "mace", "axe", "staff", "arrow"], DIFFUSE),
    ("landscape", 18, ["dirt", "grass", "rocks", "snow", "mountains", "roads", "tundra"],
     ["ground", "cliff", "path", "moss", "gravel", "mud", "sand"], DIFFUSE),
    ("architecture", 14, ["whiterun", "solitude", "riften", "markarth", "farmhouse", "ruins"],
     ["wall", "roof", "door", "floor", "beam", "window", "stairs"], DIFFUSE),
    ("actors", 10, ["character/humans", "character/elves", "horse", "wolf", "dragon", "bear"],
     ["head", "body", "hands", "hair", "eyes", "fur"], DIFFUSE),
    ("clutter", 12, ["food", "books", "tools", "dishes", "containers", "jewelry"],
     ["bread", "book", "hammer", "plate", "barrel", "ring", "bottle"], DIFFUSE),
    ("plants", 8, ["trees", "shrubs", "flowers", "grass"],
     ["leaves", "branch", "fern", "blossom", "reed", "bark"], DIFFUSE_ALPHA),
    ("effects", 6, ["fire", "magic", "smoke", "water"],
     ["flame", "glow", "spark", "mist", "ripple"], DIFFUSE_ALPHA),
]
INTERFACE_FOLDERS = ["icons", "map", "menus", "fonts", "loadingscreens"]
MOD_WORDS = ["Better", "Real", "Enhanced", "Static", "HD", "Noble", "Rustic", "Lush", "Vivid", "Ancient", "Northern",
             "Detailed", "Simple", "Immersive", "Classic", "Natural"]
MOD_THINGS = ["Armors", "Weapons", "Landscapes", "Cities", "Clutter", "Trees", "Mountains", "Roads", "Creatures",
              "Interface", "Effects", "Farmhouses", "Bodies", "Meshes", "Textures", "Lights"]

DDSD_MIPMAPCOUNT = 0x20000
DX10_FOR_SRGB = {b"DXT1": 72, b"DXT5": 78}  # BC1_UNORM_SRGB, BC3_UNORM_SRGB


def pick(rng, table):
    return rng.choices([k for k, _ in table], weights=[w for _, w in table])[0]


def run(command, **kw):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if result.returncode != 0:
        sys.exit(f"make_collection.py: {' '.join(command)} failed:\n{result.stdout.decode(errors='replace')}")


# ---- The pool: a few distinct textures per (kind, size), made once.

def photos():
    names = []
    for folder, _, files in sorted(os.walk(PHOTOS)):
        names += [os.path.join(folder, f) for f in sorted(files) if f.lower().endswith((".jpg", ".png"))]
    if not names:
        sys.exit(f"make_collection.py: no photographs in {PHOTOS} (apt-get install mate-backgrounds)")
    return names


def photo_size(path, cache={}):
    if path not in cache:
        out = subprocess.run([CONVERT, path + "[0]", "-format", "%w %h", "info:"], capture_output=True, text=True)
        cache[path] = tuple(int(v) for v in out.stdout.split())
    return cache[path]


def source_png(rng, pictures, size, mask, out):
    """A square crop of a photograph at size x size, with an alpha mask when asked (a ramp, or a cut-out)."""
    path = rng.choice(pictures)
    w, h = photo_size(path)
    side = int(min(w, h) * rng.uniform(0.25, 1.0))
    x, y = rng.randint(0, w - side), rng.randint(0, h - side)
    command = [CONVERT, path + "[0]", "-alpha", "off", "-crop", f"{side}x{side}+{x}+{y}", "+repage",
               "-resize", f"{size}x{size}!"]
    if mask == "gradient":
        command += ["(", "-size", f"{size}x{size}", "gradient:white-black", ")", "-alpha", "off",
                    "-compose", "CopyOpacity", "-composite"]
    elif mask == "cutout":  # leaves and fences: clear where a nature photograph's crop is dark
        shape = rng.choice([p for p in pictures if "/nature/" in p] or pictures)
        sw, sh = photo_size(shape)
        side = int(min(sw, sh) * rng.uniform(0.25, 1.0))
        x, y = rng.randint(0, sw - side), rng.randint(0, sh - side)
        command += ["(", shape + "[0]", "-crop", f"{side}x{side}+{x}+{y}", "+repage", "-resize", f"{size}x{size}!",
                    "-colorspace", "gray", "-blur", "0x1", "-auto-level", "-threshold", f"{rng.randint(35, 60)}%", ")",
                    "-alpha", "off", "-compose", "CopyOpacity", "-composite"]
    run(command + [out])


def mip_sizes(size):
    out = []
    while True:
        out.append(size)
        if size == 1:
            return out
        size //= 2


def dds_header(size, levels, linear_size, fourcc, dxgi, pitch=False):
    """A 148-byte DDS header with a DX10 extension for a square 2-D texture (pitch: a row pitch, not a linear size)."""
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x8 if pitch else 0x80000) | DDSD_MIPMAPCOUNT
    caps = 0x1000 | (0x400008 if levels > 1 else 0)
    head = b"DDS " + struct.pack("<7I", 124, flags, size, size, linear_size, 0, levels) + bytes(44)
    head += struct.pack("<2I", 32, 0x4) + fourcc + bytes(20)
    head += struct.pack("<5I", caps, 0, 0, 0, 0)
    return head + struct.pack("<5I", dxgi, 3, 0, 1, 0)


def make_bc7(writer, png, size, alpha, srgb, out, scratch):
    """BC7 with its full mip chain: each level resized by ImageMagick, written by bc7_writer, the blocks joined."""
    data = b""
    for level in mip_sizes(size):
        padded = max(4, level)  # a level below 4 pixels is one block; the pixels outside it are not used
        raw, dds = os.path.join(scratch, "level.rgba"), os.path.join(scratch, "level.dds")
        run([CONVERT, png, "-resize", f"{level}x{level}!", "-background", "none", "-gravity", "northwest",
             "-extent", f"{padded}x{padded}", "-depth", "8", f"rgba:{raw}"])
        run([writer, raw, str(padded), dds] + (["alpha"] if alpha else []))
        with open(dds, "rb") as f:
            data += f.read()[148:]
    top = ((size + 3) // 4) ** 2 * 16
    with open(out, "wb") as f:
        f.write(dds_header(size, len(mip_sizes(size)), top, b"DX10", 99 if srgb else 98) + data)


def rewrite(path, post):
    """sRGB: a legacy DXT1/DXT5 or 32-bit file given a DX10 header with the sRGB format; rgba: BGRA bytes as RGBA."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    fourcc = bytes(data[84:88])
    if post in ("rgba", "rgba_srgb"):
        pixels = data[128:]
        pixels[0::4], pixels[2::4] = pixels[2::4], pixels[0::4]
        data[128:] = pixels
        struct.pack_into("<4I", data, 92, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)
    if post in ("srgb", "rgba_srgb"):
        dxgi = 29 if post == "rgba_srgb" else DX10_FOR_SRGB[fourcc]  # R8G8B8A8_UNORM_SRGB
        size, levels, linear = struct.unpack_from("<I", data, 16)[0], struct.unpack_from("<I", data, 28)[0], \
            struct.unpack_from("<I", data, 20)[0]
        data = bytearray(dds_header(size, levels, linear, b"DX10", dxgi, post == "rgba_srgb")) + data[128:]
    with open(path, "wb") as f:
        f.write(data)


def make_pool_entry(key, pool, writer, pictures, seed):
    kind, size, variant = key
    out = os.path.join(pool, f"{kind}_{size}_{variant}.dds")
    if os.path.exists(out):
        return out
    encoder, mask, post = KINDS[kind]
    rng = random.Random(f"{seed}/{POOL_VERSION}/{kind}/{size}/{variant}")
    with tempfile.TemporaryDirectory(dir=pool) as scratch:
        png, dds = os.path.join(scratch, "source.png"), os.path.join(scratch, "out.dds")
        source_png(rng, pictures, size, mask, png)
        if encoder == "bc7":
            make_bc7(writer, png, size, mask is not None, post == "srgb", dds, scratch)
        else:
            run(["nvcompress", "-fast"] + encoder + [png, dds])
            if post:
                rewrite(dds, post)
        os.replace(dds, out)
    return out


# ---- The collection's plan: names, formats, sizes, pool entries.

def plan(n, rng):
    mods = max(3, n // 400)
    names = [f"{i:03d}_{rng.choice(MOD_WORDS)}{rng.choice(MOD_THINGS)}" for i in range(mods)]
    files = []  # (relative path, kind, size)
    seen = set()
    while len(files) < n:
        mod = "mods/" + rng.choice(names)
        if rng.random() < 0.08:  # interface pictures
            kind = pick(rng, INTERFACE)
            size = rng.choices(INTERFACE_SIZES, weights=INTERFACE_SIZE_WEIGHTS)[0]
            folder = f"{mod}/interface/{rng.choice(INTERFACE_FOLDERS)}"
            base = f"{folder}/{rng.choice(['icon', 'button', 'frame', 'map', 'glyph', 'screen'])}{rng.randrange(1000):03d}"
            if base not in seen:
                seen.add(base)
                files.append((base + ".dds", kind, size))
            continue
        category, _, subs, pieces, diffuse = rng.choices(CATEGORIES, weights=[c[1] for c in CATEGORIES])[0]
        folder = f"{mod}/textures/{category}/{rng.choice(subs)}"
        base = f"{folder}/{rng.choice(pieces)}{rng.randrange(100):02d}"
        if base in seen:
            continue
        seen.add(base)
        size = rng.choices(SIZES, weights=SIZE_WEIGHTS)[0]
        files.append((base + "_d.dds", pick(rng, diffuse), size))
        if rng.random() < 0.7:
            files.append((base + "_n.dds", pick(rng, NORMAL), size))
        if rng.random() < 0.3:
            files.append((base + "_s.dds", pick(rng, SPECULAR), max(64, size // 2)))
        if rng.random() < 0.1:
            files.append((base + "_g.dds", pick(rng, GLOW), max(64, size // 2)))
    return [(path, kind, size, rng.randrange(POOL_VARIANTS)) for path, kind, size in files[:n]]


# ---- Changing a few bits of a copy, keeping it a valid texture of the same nature.

def data_offset(data):
    return 148 if data[84:88] == b"DX10" else 128


def mutate(data, kind, rng):
    """Changes one pixel of the top level: an index bit of a colour block, or the low bit of a colour byte."""
    base = data_offset(data)
    size = struct.unpack_from("<I", data, 16)[0]
    blocks = ((size + 3) // 4) ** 2
    pixel = rng.randrange(16)
    if kind.startswith(("bgra", "rgba")):
        at = base + 4 * rng.randrange(size * size) + rng.randrange(3)  # never the alpha byte
        data[at] ^= 1
        return
    if kind.startswith("bc7"):  # mode 6: bits 68 + 4 (p - 1) .. are pixel p's index, any value valid
        at = base + 16 * rng.randrange(blocks)
        bit = 68 + 4 * (1 + rng.randrange(15)) - rng.randrange(1, 5)
        data[at + bit // 8] ^= 1 << (bit % 8)
        return
    if kind.startswith(("bc4", "bc5")):  # the 3-bit indices after the two endpoint bytes: any value valid
        at = base + (16 if kind.startswith("bc5") else 8) * rng.randrange(blocks)
        bit = 16 + rng.randrange(48) + (64 if kind.startswith("bc5") and rng.random() < 0.5 else 0)
        data[at + bit // 8] ^= 1 << (bit % 8)
        return
    step, colour = (8, 0) if kind.startswith("bc1") else (16, 8)
    start = rng.randrange(blocks)
    for k in range(blocks):  # BC1's three-colour blocks: index 3 is transparent, so only 0 <-> 1 there
        at = base + step * ((start + k) % blocks) + colour
        c0, c1 = struct.unpack_from("<2H", data, at)
        index = (data[at + 4 + pixel // 4] >> (2 * (pixel % 4))) & 3
        if colour or c0 > c1 or index < 2:
            data[at + 4 + pixel // 4] ^= 1 << (2 * (pixel % 4))
            return
    data[base + step * start + colour] ^= 1  # no block fitted: an endpoint's low bit, the order kept when apart


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the folder to make (outside the repository)")
    parser.add_argument("--files", type=int, required=True, help="how many textures")
    parser.add_argument("--seed", type=int, default=21)
    parser.add_argument("--pool", help="where the pool of distinct textures is cached (default: OUT/../pool)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 2), help="pool textures made at once")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    repo = subprocess.run(["git", "-C", HERE, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if repo.returncode == 0 and (out + "/").startswith(repo.stdout.strip() + "/"):
        sys.exit("make_collection.py: keep the collection outside the repository")
    for tool in (CONVERT, "nvcompress", "g++"):
        if not shutil.which(tool):
            sys.exit(f"make_collection.py: {tool} is missing (apt-get install imagemagick libnvtt-bin g++)")
    pool = os.path.join(os.path.abspath(args.pool or os.path.join(os.path.dirname(out), "pool")), f"v{POOL_VERSION}")
    os.makedirs(pool, exist_ok=True)

    rng = random.Random(args.seed)
    files = plan(args.files, rng)
    keys = sorted({(kind, size, variant) for _, kind, size, variant in files})

    writer = os.path.join(pool, "bc7_writer")
    source = os.path.join(HERE, "bc7_writer.cpp")
    if not os.path.exists(writer) or os.path.getmtime(writer) < os.path.getmtime(source):
        run(["g++", "-O2", "-std=c++20", source, "-o", writer + ".tmp"])
        os.replace(writer + ".tmp", writer)
    pictures = photos()
    missing = [k for k in keys if not os.path.exists(os.path.join(pool, f"{k[0]}_{k[1]}_{k[2]}.dds"))]
    if missing:
        print(f"making {len(missing)} pool textures in {pool} ...", flush=True)
        for p in pictures:
            photo_size(p)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            list(ex.map(lambda k: make_pool_entry(k, pool, writer, pictures, args.seed), missing))
    entries = {k: open(os.path.join(pool, f"{k[0]}_{k[1]}_{k[2]}.dds"), "rb").read() for k in keys}

    total = sum(len(entries[(kind, size, v)]) for _, kind, size, v in files)
    free = shutil.disk_usage(os.path.dirname(out)).free
    if total + (1 << 30) > free:
        sys.exit(f"make_collection.py: {total / 2**30:.1f} GiB needed, {free / 2**30:.1f} GiB free")

    temp = out + ".tmp"
    shutil.rmtree(temp, ignore_errors=True)
    made = set()  # digests of the files written, so no two are alike
    for path, kind, size, v in files:
        data = bytearray(entries[(kind, size, v)])
        for _ in range(2):
            mutate(data, kind, rng)
        while hashlib.blake2b(data, digest_size=16).digest() in made:
            mutate(data, kind, rng)
        made.add(hashlib.blake2b(data, digest_size=16).digest())
        target = os.path.join(temp, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    counts = {}
    for _, kind, size, _ in files:
        counts[kind] = counts.get(kind, 0) + 1
    sizes = {str(s): sum(1 for f in files if f[2] == s) for s in SIZES}
    record = {"files": len(files), "bytes": total, "seed": args.seed, "kinds": dict(sorted(counts.items())),
              "sizes": sizes}
    with open(os.path.join(temp, ".collection.json"), "w") as f:
        json.dump(record, f, indent=1)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(temp, out)
    print(f"{out}: {len(files)} files, {total / 2**30:.2f} GiB ({total / len(files) / 1000:.0f} KB a file on "
          f"average), {len({f[0].split('/')[1] for f in files})} mods")
    print("formats: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    print("sizes: " + ", ".join(f"{k}: {v}" for k, v in sizes.items()))


if __name__ == "__main__":
    main()
