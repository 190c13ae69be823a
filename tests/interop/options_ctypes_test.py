"""reconvert_with_options in libconverter.so, called through ctypes as a host program in Python would, on files
written by nvcompress and ImageMagick: the format policy, exact transcoding checked with Pillow's own decoder, sRGB
kept, RECONVERT_REENCODE against reconvert_dxt3, dry runs, and records from callers built against a smaller header.
"""

import ctypes
import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import dds_bytes, header, imagemagick_dds, nvcompress, payload, photo, sha

from PIL import Image

LIBRARY = os.environ["CONVERTER_LIBRARY"]
WORK = os.path.abspath("work")

# From include/reconvert.h.
REENCODE, INCLUDE_BC4, INCLUDE_BC5, INCLUDE_BC6H, INCLUDE_BC1, DRY_RUN = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
INCLUDE_ALL = INCLUDE_BC1 | INCLUDE_BC4 | INCLUDE_BC5 | INCLUDE_BC6H
SKIPPED_POLICY, ALREADY_BC1 = 5, 6
CONVERTED, WOULD_CONVERT, ALPHA, POLICY_BC4, POLICY_BC5, POLICY_BC6H, FAILED = 0, 1, 2, 6, 7, 8, 9
E_INVALIDARG = 0x80070057 - (1 << 32)


class Report(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("hresult", ctypes.c_int32), ("detail", ctypes.c_uint32),
                ("source_format", ctypes.c_uint32), ("target_format", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("depth", ctypes.c_uint32),
                ("mip_levels", ctypes.c_uint32), ("array_size", ctypes.c_uint32), ("exact", ctypes.c_uint32),
                ("dimension", ctypes.c_uint32), ("misc_flags", ctypes.c_uint32),
                ("size_limit", ctypes.c_uint32), ("levels_dropped", ctypes.c_uint32),
                ("width_after", ctypes.c_uint32), ("height_after", ctypes.c_uint32), ("depth_after", ctypes.c_uint32),
                ("mip_levels_after", ctypes.c_uint32), ("size_after", ctypes.c_uint32), ("rgb_psnr_db", ctypes.c_float)]


class Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("encoder", ctypes.c_uint32),
                ("threads", ctypes.c_uint32), ("report", ctypes.POINTER(Report)), ("max_size", ctypes.c_uint32),
                ("output_path", ctypes.c_char_p), ("min_psnr_db", ctypes.c_float)]


class OptionsBeforeTheSizeLimit(ctypes.Structure):
    """A caller built against the header before max_size."""
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("encoder", ctypes.c_uint32),
                ("threads", ctypes.c_uint32), ("report", ctypes.POINTER(Report))]


class OlderOptions(ctypes.Structure):
    """What a caller built against a header with only the first two members passes."""
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32)]


class ShortReport(ctypes.Structure):
    """A report that ends after `detail`, with a guard behind it that must stay untouched."""
    _fields_ = [("size", ctypes.c_uint32), ("hresult", ctypes.c_int32), ("detail", ctypes.c_uint32),
                ("guard", ctypes.c_uint32 * 8)]


def load_library():
    lib = ctypes.CDLL(LIBRARY)
    lib.reconvert_dxt3.argtypes = [ctypes.c_char_p]
    lib.reconvert_dxt3.restype = ctypes.c_int32
    lib.reconvert_with_options.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    lib.reconvert_with_options.restype = ctypes.c_int32
    return lib


def utf16z(path):
    return path.encode("utf-16-le") + b"\0\0"


def rgb(path):
    with Image.open(path) as im:
        return im.convert("RGB").tobytes()


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    w = lambda name: os.path.join(WORK, name)
    photo("Garden.jpg", 130, 98, w("garden.png"))
    photo("LadyBird.jpg", 64, 48, w("ladybird.png"))
    nvcompress("bc3", w("garden.png"), w("nv_bc3.dds"))
    nvcompress("bc2", w("ladybird.png"), w("nv_bc2.dds"))
    photo("Dune.jpg", 64, 48, w("dune.png"))
    nvcompress("bc1", w("dune.png"), w("nv_bc1.dds"))
    # nvcompress writes the darkest pixels of this one as the three-colour block's transparent black.
    nvcompress("bc1", w("ladybird.png"), w("nv_bc1_black.dds"))
    nvcompress("bc4", w("ladybird.png"), w("nv_bc4.dds"))
    nvcompress("bc5", w("ladybird.png"), w("nv_bc5.dds"))
    imagemagick_dds(w("garden.png"), w("im_dxt5.dds"), "dxt5", mipmaps=5, extra=["-alpha", "opaque"])
    nv = header(w("nv_bc3.dds"))
    with open(w("srgb_bc3.dds"), "wb") as f:
        f.write(dds_bytes(nv["width"], nv["height"], nv["mips"], None, payload(w("nv_bc3.dds")), dxgi=78))
    # BC6H: no peer tool here writes it; mode 11 blocks (all endpoints 0 but the two-bit mode field): decodable.
    with open(w("bc6h.dds"), "wb") as f:
        f.write(dds_bytes(8, 8, 1, None, bytes([0x03] + [0x40] * 15) * 4, dxgi=95))


class WithOptions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load_library()

    def copy(self, name, variant):
        path = os.path.join(WORK, f"{variant}-{name}")
        shutil.copy(os.path.join(WORK, name), path)
        return path

    def call(self, path, flags, options_type=Options, report_type=Report):
        report = report_type()
        report.size = ctypes.sizeof(report_type)
        options = options_type()
        options.size = ctypes.sizeof(options_type)
        options.flags = flags
        if options_type is Options:
            options.min_psnr_db = -1  # no quality floor: some of these textures are noise; the floor has its own test
            options.report = ctypes.cast(ctypes.pointer(report), ctypes.POINTER(Report))
        status = self.lib.reconvert_with_options(utf16z(path), ctypes.byref(options))
        return status, report

    def test_the_records_have_the_layout_of_the_header(self):
        self.assertEqual(ctypes.sizeof(Report), 84)
        self.assertEqual(Report.size_limit.offset, 52)
        self.assertEqual(ctypes.sizeof(Options), 48)
        self.assertEqual(Options.report.offset, 16)
        self.assertEqual(Options.max_size.offset, 24)
        self.assertEqual(Options.output_path.offset, 32)
        self.assertEqual(ctypes.sizeof(OptionsBeforeTheSizeLimit), 24)

    def test_an_output_path_leaves_the_source_and_refuses_a_file_already_there(self):
        source = self.copy("nv_bc3.dds", "out-source")
        before, modified = sha(source), os.stat(source).st_mtime_ns
        out = os.path.join(WORK, "deep", *(["a-long-folder-name"] * 12), "out.dds")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        reference = self.copy("nv_bc3.dds", "out-reference")
        self.assertEqual(self.call(reference, 0)[0], 0)
        for flags, status in ((0, 0), (0, 4), (0x100, 0)):
            report = Report(size=ctypes.sizeof(Report))
            options = Options(size=ctypes.sizeof(Options), flags=flags, report=ctypes.pointer(report),
                              output_path=utf16z(out))
            self.assertEqual(self.lib.reconvert_with_options(utf16z(source), ctypes.byref(options)), status)
            if status == 4:
                self.assertEqual(report.hresult, 0x80070050 - (1 << 32))
            self.assertEqual(sha(out), sha(reference))
            self.assertEqual((sha(source), os.stat(source).st_mtime_ns), (before, modified))

    def test_the_size_limit_drops_the_largest_levels_of_peer_files(self):
        """nvcompress's BC1 (left by the policy) loses its largest levels byte for byte; its BC2 loses them and
        becomes BC1 in the same write; its 130 x 98 BC3 cannot lose one (65 x 49 breaks the 4 x 4 rule) and is left;
        a caller of the older record size has no limit."""
        path = self.copy("nv_bc1.dds", "limit")
        source = header(path)
        report = Report(size=ctypes.sizeof(Report))
        options = Options(size=ctypes.sizeof(Options), max_size=16, report=ctypes.pointer(report))
        self.assertEqual(self.lib.reconvert_with_options(utf16z(path), ctypes.byref(options)), 0)
        self.assertEqual((report.detail, report.size_limit, report.levels_dropped), (11, 1, 2))
        self.assertEqual((report.width_after, report.height_after), (16, 12))
        self.assertEqual(report.mip_levels_after, source["mips"] - 2)
        self.assertEqual(report.size_after, os.path.getsize(path))
        with Image.open(path) as im:
            self.assertEqual(im.size, (16, 12))
        levels = [max(1, (64 >> m) // 4) * max(1, (48 >> m) // 4) * 8 for m in range(2)]
        self.assertEqual(payload(path), payload(os.path.join(WORK, "nv_bc1.dds"))[sum(levels):])

        path = self.copy("nv_bc2.dds", "limit")
        report = Report(size=ctypes.sizeof(Report))
        options = Options(size=ctypes.sizeof(Options), max_size=32, report=ctypes.pointer(report))
        self.assertEqual(self.lib.reconvert_with_options(utf16z(path), ctypes.byref(options)), 0)
        self.assertEqual((report.detail, report.target_format, report.exact), (CONVERTED, 71, 1))
        self.assertEqual((report.width_after, report.height_after, report.levels_dropped), (32, 24, 1))
        self.assertEqual(header(path)["fourcc"], b"DXT1")
        with Image.open(path) as im:
            self.assertEqual(im.size, (32, 24))

        path = self.copy("nv_bc3.dds", "limit")
        before = sha(path)
        report = Report(size=ctypes.sizeof(Report))
        options = Options(size=ctypes.sizeof(Options), max_size=32, report=ctypes.pointer(report))
        self.assertEqual(self.lib.reconvert_with_options(utf16z(path), ctypes.byref(options)), 7)
        self.assertEqual((report.detail, report.size_limit), (13, 5))
        self.assertEqual(sha(path), before)

        path = self.copy("nv_bc1.dds", "older")
        report = Report(size=ctypes.sizeof(Report))
        older = OptionsBeforeTheSizeLimit(size=ctypes.sizeof(OptionsBeforeTheSizeLimit), report=ctypes.pointer(report))
        self.assertEqual(self.lib.reconvert_with_options(utf16z(path), ctypes.byref(older)), ALREADY_BC1)
        self.assertEqual((report.levels_dropped, report.width_after), (0, 0))

    def test_peer_files_get_the_policy_answer_and_exact_ones_decode_the_same_in_pillow(self):
        cases = [
            # name, flags, status, detail, target format, exact
            ("nv_bc3.dds", 0, 0, CONVERTED, 71, 1),
            ("nv_bc2.dds", 0, 0, CONVERTED, 71, 1),
            ("im_dxt5.dds", 0, 0, CONVERTED, 71, 1),
            ("srgb_bc3.dds", 0, 0, CONVERTED, 72, 1),
            ("nv_bc1.dds", 0, ALREADY_BC1, 4, 0, 0),
            ("nv_bc1_black.dds", 0, ALREADY_BC1, 4, 0, 0),  # whatever its alpha
            ("nv_bc1_black.dds", INCLUDE_BC1, 0, ALPHA, 0, 0),
            ("nv_bc1.dds", INCLUDE_BC1, 0, CONVERTED, 71, 0),
            ("nv_bc4.dds", 0, SKIPPED_POLICY, POLICY_BC4, 0, 0),
            ("nv_bc5.dds", 0, SKIPPED_POLICY, POLICY_BC5, 0, 0),
            ("bc6h.dds", 0, SKIPPED_POLICY, POLICY_BC6H, 0, 0),
            ("nv_bc4.dds", INCLUDE_BC4, 0, CONVERTED, 71, 0),
            ("nv_bc5.dds", INCLUDE_BC5, 0, CONVERTED, 71, 0),
            ("bc6h.dds", INCLUDE_BC6H, 0, CONVERTED, 71, 0),
        ]
        for name, flags, status, detail, target, exact in cases:
            what = f"{name}, flags {flags:#x}"
            source = os.path.join(WORK, name)
            before = header(source)
            dry = self.copy(name, "dry")
            self.assertEqual(self.call(dry, flags | DRY_RUN)[0], status, what)
            self.assertEqual(sha(dry), sha(source), what + ": a dry run writes nothing")

            path = self.copy(name, "run")
            got, report = self.call(path, flags)
            self.assertEqual((got, report.detail, report.target_format, report.exact),
                             (status, detail, target, exact), what)
            self.assertEqual((report.width, report.height, report.mip_levels, report.dimension, report.misc_flags),
                             (before["width"], before["height"], before["mips"], 3, 0), what)
            if target == 0:
                self.assertEqual(sha(path), sha(source), what + ": left byte for byte")
                continue
            after = header(path)
            self.assertEqual(after["fourcc"], b"DX10" if target == 72 else b"DXT1", what)
            self.assertEqual(after["dxgi"], 72 if target == 72 else None, what)
            self.assertEqual((after["width"], after["height"], after["mips"]),
                             (before["width"], before["height"], before["mips"]), what)
            if exact:
                # Pillow's decoder, written by others, shows the top level of both files with the same colours.
                shown = path
                if target == 72:  # Pillow reads no DX10 BC1 file: the same blocks behind the legacy header
                    with open(path, "rb") as f:
                        data = f.read()
                    shown = path + ".legacy.dds"
                    with open(shown, "wb") as f:
                        f.write(data[:84] + b"DXT1" + data[88:128] + data[148:])
                    original = os.path.join(WORK, "nv_bc3.dds")  # the same blocks, labelled BC3_UNORM
                else:
                    original = source
                self.assertEqual(rgb(shown), rgb(original), what + ": a colour changed")

    def test_reencode_gives_the_bytes_of_reconvert_dxt3(self):
        for name in ("nv_bc3.dds", "nv_bc2.dds", "im_dxt5.dds", "srgb_bc3.dds", "nv_bc1.dds", "nv_bc4.dds",
                     "nv_bc5.dds", "bc6h.dds"):
            expected = self.copy(name, "dxt3")
            status = self.lib.reconvert_dxt3(utf16z(expected))
            path = self.copy(name, "reencode")
            got, report = self.call(path, REENCODE | INCLUDE_ALL)
            self.assertEqual(got, status, name)
            self.assertEqual(sha(path), sha(expected), name)
            self.assertNotEqual(sha(path), sha(os.path.join(WORK, name)), name)
            self.assertEqual((report.target_format, report.exact), (71, 0), name)
            # A null options pointer is reconvert_dxt3 itself.
            none = self.copy(name, "none")
            self.assertEqual(self.lib.reconvert_with_options(utf16z(none), None), status, name)
            self.assertEqual(sha(none), sha(expected), name)

    def test_callers_with_smaller_records_and_unknown_flags(self):
        # Only size and flags: no encoder, no report; the flags are honoured.
        path = self.copy("nv_bc5.dds", "older")
        self.assertEqual(self.call(path, INCLUDE_BC5 | DRY_RUN, options_type=OlderOptions)[0], 0)
        self.assertEqual(self.call(path, DRY_RUN, options_type=OlderOptions)[0], SKIPPED_POLICY)
        # A report that ends after `detail`: those are written, the guard behind them is not.
        report = ShortReport()
        report.size = 12
        for i in range(8):
            report.guard[i] = 0xA5A5A5A5
        options = Options()
        options.size = ctypes.sizeof(Options)
        options.flags = DRY_RUN
        options.report = ctypes.cast(ctypes.pointer(report), ctypes.POINTER(Report))
        self.assertEqual(self.lib.reconvert_with_options(utf16z(path), ctypes.byref(options)), SKIPPED_POLICY)
        self.assertEqual((report.size, report.hresult, report.detail), (12, 0, POLICY_BC5))
        self.assertEqual(list(report.guard), [0xA5A5A5A5] * 8)
        # A flag this version does not know: refused, the file untouched.
        status, full = self.call(path, 0x8000)
        self.assertEqual((status, full.hresult, full.detail, full.source_format), (1, E_INVALIDARG, FAILED, 0))
        self.assertEqual(sha(path), sha(os.path.join(WORK, "nv_bc5.dds")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
