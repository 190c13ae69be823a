"""Our BC1 to BC7 block decoders against Pillow's DDS reader, on many thousands of random blocks per format.

Installed Pillow (9.4) decodes: DXT1, DXT3, DXT5, ATI1 (BC4 unsigned, as greyscale), ATI2 and DX10 BC5_UNORM,
BC5S and DX10 BC5_SNORM, DX10 BC6H_UF16 and BC6H_SF16 (to 8 bits), DX10 BC7. It refuses BC4 signed (BC4S, DX10 81),
so that variant is held against the signed BC5 results, which run through the same channel decoder.

What is compared, per format:
  BC7          exactly equal, all four channels (blocks with a first byte of 0 are checked apart: see below).
  BC1 to BC5U  within 1 per channel: Pillow rounds its palettes in integers, we interpolate in floats and round
               half up when packing to 8 bits.
  BC5 signed   Pillow maps the signed range elsewhere: it turns each signed endpoint byte s into the unsigned byte
               ceil((s + 128) / 2) + 63 (so -1.0 is 63 and +1.0 is 191) and decodes the result as unsigned BC5,
               whose six-value ramp then ends in 0 and 255. Both that and our signed values under that mapping are
               checked within 1.
  BC6H         Pillow's output is modelled: a small BC6H decoder here (independent of the library, written from the
               published header layouts) runs in two ways: as the library must decode (its half-float results must
               equal ours bit for bit) and with Pillow's known deviations (no +32 rounding term in the interpolation,
               no sign extension of the masked base-plus-delta sums of signed delta modes, truncation to 8 bits);
               the second must equal Pillow's bytes exactly. So every disagreement between Pillow and us is one of
               those deviations, and the share of each is reported.
  BC7 first byte 0: the block is invalid; we give transparent black (0, 0, 0, 0), Pillow opaque black. RGB must
               agree; the alpha difference is expected.
"""

import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

BIN = os.environ.get("CONVERTER_BIN", ".")
TOOL = os.path.join(BIN, "bc_decode_dump")
BLOCKS_PER_ROW = 64
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# --- DDS files and the two decoders ------------------------------------------------------------------------------

def dds_file(width, height, block_bytes, data, fourcc=None, dxgi=None):
    """A DDS file of one surface: legacy header with a FourCC, or a DX10 extension with a DXGI format."""
    linear = ((width + 3) // 4) * ((height + 3) // 4) * block_bytes
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000  # caps, height, width, pixel format, linear size
    pf = struct.pack("<II4s5I", 32, 0x4, b"DX10" if dxgi is not None else fourcc, 0, 0, 0, 0, 0)
    header = struct.pack("<7I44s", 124, flags, height, width, linear, 0, 1, bytes(44)) + pf
    header += struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    out = b"DDS " + header
    if dxgi is not None:
        out += struct.pack("<5I", dxgi, 3, 0, 1, 0)  # Texture2D, one array item
    return out + bytes(data)


def pillow_pixels(blocks, block_bytes, fourcc=None, dxgi=None):
    """Pillow's pixels, block by block in row-major order within a block, as tuples of its channels."""
    count = len(blocks) // block_bytes
    rows = count // BLOCKS_PER_ROW
    image = Image.open(io.BytesIO(dds_file(BLOCKS_PER_ROW * 4, rows * 4, block_bytes, blocks, fourcc, dxgi)))
    image.load()
    channels = len(image.getbands())
    raw = image.tobytes()
    stride = BLOCKS_PER_ROW * 4
    out = []
    for b in range(count):
        bx, by = b % BLOCKS_PER_ROW, b // BLOCKS_PER_ROW
        for p in range(16):
            at = ((by * 4 + p // 4) * stride + bx * 4 + p % 4) * channels
            out.append(tuple(raw[at:at + channels]))
    return out


def our_pixels(name, kind, blocks):
    """Our decoded pixels: tuples of four bytes (kind "rgba8") or four floats (kind "float")."""
    with open("blocks.bin", "wb") as f:
        f.write(blocks)
    subprocess.run([TOOL, name, kind, "blocks.bin", "pixels.bin"], check=True, stdout=subprocess.DEVNULL)
    with open("pixels.bin", "rb") as f:
        raw = f.read()
    if kind == "rgba8":
        return [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    values = struct.unpack("<%df" % (len(raw) // 4), raw)
    return [values[i:i + 4] for i in range(0, len(values), 4)]


def random_blocks(rnd, count, block_bytes):
    return bytearray(rnd.getrandbits(8) for _ in range(count * block_bytes))


# --- BC1 to BC5 --------------------------------------------------------------------------------------------------

def within(label, ours, theirs, channels, expected=None, tolerance=1):
    exact = 0
    worst = 0
    for i, (o, t) in enumerate(zip(ours, theirs)):
        e = expected(i, o) if expected else o
        d = max(abs(e[c] - t[c]) for c in range(channels))
        worst = max(worst, d)
        exact += d == 0
        if d > tolerance:
            fail("%s: block %d pixel %d: ours %s, Pillow %s" % (label, i // 16, i % 16, e, t))
            return
    print("%-7s %6d pixels within %d: %.1f%% exact, largest difference %d"
          % (label, len(ours), tolerance, 100.0 * exact / len(ours), worst))


def check_bc1_to_bc5(rnd):
    count = BLOCKS_PER_ROW * 128
    for label, name, block_bytes, fourcc, dxgi, channels in (
            ("BC1", "bc1", 8, b"DXT1", None, 4),
            ("BC2", "bc2", 16, b"DXT3", None, 4),
            ("BC3", "bc3", 16, b"DXT5", None, 4),
            ("BC4U", "bc4u", 8, b"ATI1", None, 1),
            ("BC5U", "bc5u", 16, None, 83, 2)):
        blocks = random_blocks(rnd, count, block_bytes)
        within(label, our_pixels(name, "rgba8", blocks), pillow_pixels(blocks, block_bytes, fourcc, dxgi),
                   channels)

    # Signed BC5. Pillow first maps each signed endpoint byte s to the unsigned byte ceil((s + 128) / 2) + 63 and
    # then decodes the block as unsigned BC5: shown by our unsigned decoder on blocks so remapped (within 1, as
    # for BC5U). Our own signed values v are then held against that mapping, 127 + 64 v rounded, within 1, except
    # where the remapped endpoints select the six-value ramp and its codes 6 and 7, which Pillow gives as 0 and
    # 255 (the remap can make two different endpoints equal, and so change the ramp).
    blocks = random_blocks(rnd, count, 16)
    theirs = pillow_pixels(blocks, 16, b"BC5S")
    remapped = bytearray(blocks)
    for at in range(0, len(blocks), 8):
        for k in (at, at + 1):
            signed = blocks[k] - 256 if blocks[k] > 127 else blocks[k]
            remapped[k] = (signed + 129) // 2 + 63
    within("BC5S as remapped BC5U", our_pixels("bc5u", "rgba8", remapped), theirs, 2)

    def pillow_mapping(i, pixel):
        block = remapped[(i // 16) * 16:(i // 16) * 16 + 16]
        mapped = []
        for c in range(2):
            channel = block[8 * c:8 * c + 8]
            code = (int.from_bytes(channel, "little") >> (16 + 3 * (i % 16))) & 7
            if channel[0] <= channel[1] and code >= 6:
                mapped.append(0 if code == 6 else 255)
            else:
                mapped.append(int(127.5 + 64 * pixel[c]))
        return mapped

    within("BC5S", our_pixels("bc5s", "float", blocks), theirs, 2, pillow_mapping)


# --- BC7 ---------------------------------------------------------------------------------------------------------

def check_bc7(rnd):
    count = BLOCKS_PER_ROW * 256
    blocks = random_blocks(rnd, count, 16)
    for b in range(count):
        mode = b % 8  # every mode equally often; the bits above the mode bit stay random
        blocks[16 * b] = ((blocks[16 * b] << (mode + 1)) | (1 << mode)) & 0xFF
    ours = our_pixels("bc7", "rgba8", blocks)
    theirs = pillow_pixels(blocks, 16, dxgi=98)
    mismatched = [i for i in range(len(ours)) if ours[i] != theirs[i]]
    if mismatched:
        i = mismatched[0]
        fail("BC7: %d pixels differ; first: block %d (mode byte %02x) pixel %d: ours %s, Pillow %s"
             % (len(mismatched), i // 16, blocks[16 * (i // 16)], i % 16, ours[i], theirs[i]))
    else:
        print("BC7     %6d pixels, all modes: 100.0%% exact" % len(ours))

    invalid = random_blocks(rnd, BLOCKS_PER_ROW, 16)
    for b in range(BLOCKS_PER_ROW):
        invalid[16 * b] = 0
    ours = our_pixels("bc7", "rgba8", invalid)
    theirs = pillow_pixels(invalid, 16, dxgi=98)
    if any(o != (0, 0, 0, 0) for o in ours) or any(t[:3] != (0, 0, 0) for t in theirs):
        fail("BC7 with first byte 0: ours %s, Pillow %s" % (ours[0], theirs[0]))
    else:
        print("BC7 first byte 0: ours (0, 0, 0, 0), Pillow %s (alpha differs as expected)" % (theirs[0],))


# --- BC6H --------------------------------------------------------------------------------------------------------

# The published modes 1 to 14: mode code, regions, deltas, endpoint bits, bits of endpoints 1 to 3 (R, G, B), and
# the header layout as published: fields r/g/b of endpoints w, x, y, z (0 to 3), m (mode) and d (partition),
# each run [first:last] placing bit `last` at the lowest block position.
BC6H_MODES = [
    (0x00, 2, True, (10, 10, 10), (5, 5, 5),
     "m[1:0] gy[4] by[4] bz[4] rw[9:0] gw[9:0] bw[9:0] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"),
    (0x01, 2, True, (7, 7, 7), (6, 6, 6),
     "m[1:0] gy[5] gz[4] gz[5] rw[6:0] bz[0] bz[1] by[4] gw[6:0] by[5] bz[2] gy[4] bw[6:0] bz[3] bz[5] bz[4] rx[5:0] "
     "gy[3:0] gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"),
    (0x02, 2, True, (11, 11, 11), (5, 4, 4),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[4:0] rw[10] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[3:0] bw[10] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"),
    (0x06, 2, True, (11, 11, 11), (4, 5, 4),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] gz[4] gy[3:0] gx[4:0] gw[10] gz[3:0] bx[3:0] bw[10] bz[1] "
     "by[3:0] ry[3:0] bz[0] bz[2] rz[3:0] gy[4] bz[3] d[4:0]"),
    (0x0A, 2, True, (11, 11, 11), (4, 4, 5),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] by[4] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[4:0] bw[10] "
     "by[3:0] ry[3:0] bz[1] bz[2] rz[3:0] bz[4] bz[3] d[4:0]"),
    (0x0E, 2, True, (9, 9, 9), (5, 5, 5),
     "m[4:0] rw[8:0] by[4] gw[8:0] gy[4] bw[8:0] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"),
    (0x12, 2, True, (8, 8, 8), (6, 5, 5),
     "m[4:0] rw[7:0] gz[4] by[4] gw[7:0] bz[2] gy[4] bw[7:0] bz[3] bz[4] rx[5:0] gy[3:0] gx[4:0] bz[0] gz[3:0] "
     "bx[4:0] bz[1] by[3:0] ry[5:0] rz[5:0] d[4:0]"),
    (0x16, 2, True, (8, 8, 8), (5, 6, 5),
     "m[4:0] rw[7:0] bz[0] by[4] gw[7:0] gy[5] gy[4] bw[7:0] gz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[5:0] gz[3:0] "
     "bx[4:0] bz[1] by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"),
    (0x1A, 2, True, (8, 8, 8), (5, 5, 6),
     "m[4:0] rw[7:0] bz[1] by[4] gw[7:0] by[5] gy[4] bw[7:0] bz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] "
     "gz[3:0] bx[5:0] by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"),
    (0x1E, 2, False, (6, 6, 6), (6, 6, 6),
     "m[4:0] rw[5:0] gz[4] bz[0] bz[1] by[4] gw[5:0] gy[5] by[5] bz[2] gy[4] bw[5:0] gz[5] bz[3] bz[5] bz[4] "
     "rx[5:0] gy[3:0] gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"),
    (0x03, 1, False, (10, 10, 10), (10, 10, 10), "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[9:0] gx[9:0] bx[9:0]"),
    (0x07, 1, True, (11, 11, 11), (9, 9, 9),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[8:0] rw[10] gx[8:0] gw[10] bx[8:0] bw[10]"),
    (0x0B, 1, True, (12, 12, 12), (8, 8, 8),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[7:0] rw[10:11] gx[7:0] gw[10:11] bx[7:0] bw[10:11]"),
    (0x0F, 1, True, (16, 16, 16), (4, 4, 4),
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10:15] gx[3:0] gw[10:15] bx[3:0] bw[10:15]"),
]

# Two-subset partitions 0 to 31 (bit i = region of pixel i) and their second anchors, as published for BC7.
PARTITIONS = [0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800,
              0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE,
              0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C]
ANCHORS = [15] * 16 + [15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2]
WEIGHTS3 = [0, 9, 18, 27, 37, 46, 55, 64]
WEIGHTS4 = [0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64]


def parse_layout(text):
    """[(field, bit)] per block bit; field is 'm', 'd' or (channel 0-2, endpoint 0-3)."""
    out = []
    for token in text.split():
        name, bits = token[:-1].split("[")
        first, last = (int(x) for x in bits.split(":")) if ":" in bits else (int(bits), int(bits))
        step = 1 if first >= last else -1
        field = name if name in ("m", "d") else ("rgb".index(name[0]), "wxyz".index(name[1]))
        out += [(field, b) for b in range(last, first + step, step)]
    return out


LAYOUTS = [parse_layout(m[5]) for m in BC6H_MODES]
MODE_OF_CODE = {m[0]: row for row, m in enumerate(BC6H_MODES)}
for row, (m, layout) in enumerate(zip(BC6H_MODES, LAYOUTS)):
    assert len(layout) == (82 if m[1] == 2 else 65), row


def sign_extend(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def unquantize(v, bits, signed):
    if not signed:
        if bits >= 15 or v == 0:
            return v
        if v == (1 << bits) - 1:
            return 0xFFFF
        return ((v << 16) + 0x8000) >> bits
    if bits >= 16 or v == 0:
        return v
    m = abs(v)
    q = 0x7FFF if m >= (1 << (bits - 1)) - 1 else ((m << 15) + 0x4000) >> (bits - 1)
    return -q if v < 0 else q


def finish(v, signed):
    if not signed:
        return (v * 31) >> 6
    f = (v * 31) >> 5 if v >= 0 else -(((-v) * 31) >> 5)
    return f if f >= 0 else 0x8000 | -f


def bc6h_halves(block, signed, rounding=True, extend_sums=True):
    """Half-float patterns (R, G, B) of the sixteen pixels, as the format defines them; rounding=False drops the
    +32 of the interpolation and extend_sums=False leaves the masked base-plus-delta sums of signed delta modes
    unextended (Pillow's deviations; at 16 bits its 16-bit signed endpoints wrap, so that mode is unaffected)."""
    v = int.from_bytes(block, "little")
    code = v & 3 if v & 3 < 2 else v & 31
    if code not in MODE_OF_CODE:
        return [(0, 0, 0)] * 16
    row = MODE_OF_CODE[code]
    _, regions, deltas, base_bits, _, _ = BC6H_MODES[row]
    layout = LAYOUTS[row]
    start = 2 if code < 2 else 5
    ep = [[0, 0, 0] for _ in range(4)]
    partition = 0
    for n in range(start, len(layout)):
        if (v >> n) & 1:
            field, bit = layout[n]
            if field == "d":
                partition |= 1 << bit
            elif field != "m":
                ep[field[1]][field[0]] |= 1 << bit
    for e in range(4):
        for c in range(3):
            width = base_bits[c] if e == 0 else BC6H_MODES[row][4][c]
            if e >= 2 * regions:
                continue
            if (e == 0 and signed) or (e > 0 and (signed or deltas)):
                ep[e][c] = sign_extend(ep[e][c], width)
    if deltas:
        for e in range(1, 4):
            for c in range(3):
                value = (ep[0][c] + ep[e][c]) & ((1 << base_bits[c]) - 1)
                extend = signed and (extend_sums or base_bits[c] == 16)
                ep[e][c] = sign_extend(value, base_bits[c]) if extend else value
    uq = [[unquantize(ep[e][c], base_bits[c], signed) for c in range(3)] for e in range(4)]
    mask = PARTITIONS[partition] if regions == 2 else 0
    anchor = ANCHORS[partition] if regions == 2 else 0
    index_bits = 3 if regions == 2 else 4
    weights = WEIGHTS3 if regions == 2 else WEIGHTS4
    pos = 82 if regions == 2 else 65
    out = []
    for i in range(16):
        width = index_bits - (1 if i in (0, anchor) else 0)
        w = weights[(v >> pos) & ((1 << width) - 1)]
        pos += width
        r = (mask >> i) & 1
        a, b = uq[2 * r], uq[2 * r + 1]
        bias = 32 if rounding else 0
        out.append(tuple(finish((a[c] * (64 - w) + b[c] * w + bias) >> 6, signed) for c in range(3)))
    return out


def half_value(h):
    return struct.unpack("<e", struct.pack("<H", h))[0]


def pillow_byte(h):
    f = half_value(h)
    return 0 if not f > 0 else 255 if f >= 1 else int(f * 255)


def pack_bc6h(row, fields, partition, indices):
    """A block of mode row `row` from stored field values fields[endpoint][channel], a partition and indices."""
    code, regions, _, base_bits, delta_bits, _ = BC6H_MODES[row]
    v = 0
    for n, (field, bit) in enumerate(LAYOUTS[row]):
        if field == "m":
            value = code
        elif field == "d":
            value = partition
        else:
            value = fields[field[1]][field[0]]
        v |= ((value >> bit) & 1) << n
    pos = len(LAYOUTS[row])
    anchor = ANCHORS[partition] if regions == 2 else 0
    index_bits = 3 if regions == 2 else 4
    for i in range(16):
        width = index_bits - (1 if i in (0, anchor) else 0)
        v |= (indices[i] & ((1 << width) - 1)) << pos
        pos += width
    assert pos == 128
    return v.to_bytes(16, "little")


def visible_bc6h_block(rnd, row, signed):
    """A block whose endpoints mostly decode inside [0, 1], where Pillow's 8-bit output can show their bits."""
    _, regions, deltas, base_bits, delta_bits, _ = BC6H_MODES[row]
    fields = [[0, 0, 0] for _ in range(4)]
    for c in range(3):
        top = base_bits[c] - (1 if signed else 0)
        limit = int(0.47 * (1 << top)) if base_bits[c] < 16 else 15000  # half 1.0 is about 31700 / 65535
        low = -limit // 4 if signed else 0
        base = rnd.randrange(low, limit)
        fields[0][c] = base & ((1 << base_bits[c]) - 1)
        for e in range(1, 2 * regions):
            if deltas:
                span = 1 << (delta_bits[c] - 1)
                d = max(-span, min(span - 1, rnd.randrange(low, limit) - base))
                fields[e][c] = d & ((1 << delta_bits[c]) - 1)
            else:
                fields[e][c] = rnd.randrange(low, limit) & ((1 << delta_bits[c]) - 1)
    partition = rnd.randrange(32) if regions == 2 else 0
    return pack_bc6h(row, fields, partition, [rnd.randrange(16) for _ in range(16)])


def check_bc6h(rnd):
    for label, name, dxgi, signed in (("BC6H_UF16", "bc6hu", 95, False), ("BC6H_SF16", "bc6hs", 96, True)):
        count = BLOCKS_PER_ROW * 128
        blocks = random_blocks(rnd, count // 2, 16)
        for b in range(count // 2):
            blocks += visible_bc6h_block(rnd, b % 14, signed)
        ours = our_pixels(name, "float", blocks)
        theirs = pillow_pixels(blocks, 16, dxgi=dxgi)
        ours_wrong = pillow_wrong = exact = 0
        causes = {"the missing +32": 0, "the unextended delta sums": 0, "both": 0}
        for b in range(count):
            block = bytes(blocks[16 * b:16 * b + 16])
            model = bc6h_halves(block, signed)
            pillow_model = bc6h_halves(block, signed, rounding=False, extend_sums=False)
            rounding_only = bc6h_halves(block, signed, rounding=False)
            for p in range(16):
                o, t = ours[16 * b + p], theirs[16 * b + p]
                expect = tuple(half_value(h) for h in model[p])
                if struct.pack("<3f", *o[:3]) != struct.pack("<3f", *expect) or o[3] != 1.0:
                    ours_wrong += 1
                    if ours_wrong == 1:
                        fail("%s: block %s pixel %d: ours %s, the format's arithmetic %s"
                             % (label, block.hex(), p, o, expect))
                if tuple(pillow_byte(h) for h in pillow_model[p]) != t:
                    pillow_wrong += 1
                    if pillow_wrong == 1:
                        fail("%s: block %s pixel %d: Pillow %s, Pillow as modelled %s"
                             % (label, block.hex(), p, t, tuple(pillow_byte(h) for h in pillow_model[p])))
                    continue
                if tuple(pillow_byte(h) for h in model[p]) == t:
                    exact += 1
                elif tuple(pillow_byte(h) for h in rounding_only[p]) == t:
                    causes["the missing +32"] += 1
                elif tuple(pillow_byte(h) for h in bc6h_halves(block, signed, extend_sums=False)[p]) == t:
                    causes["the unextended delta sums"] += 1
                else:
                    causes["both"] += 1
        print("%-9s %6d pixels: %s the format's arithmetic; Pillow %s its modelled deviations; "
              "our values truncated as Pillow does equal Pillow's for %.1f%%; the rest differ by %s"
              % (label, 16 * count, "ours equal" if not ours_wrong else "%d of ours differ from" % ours_wrong,
                 "equals" if not pillow_wrong else "differs in %d pixels from" % pillow_wrong,
                 100.0 * exact / (16 * count), ", ".join("%s: %d" % kv for kv in causes.items())))


def main():
    rnd = random.Random(20240604)
    check_bc1_to_bc5(rnd)
    check_bc7(rnd)
    check_bc6h(rnd)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all decoders agree with Pillow where Pillow is right")
    return 0


if __name__ == "__main__":
    sys.exit(main())
