"""The tool's HTML report, read by a real browser: Debian's Chromium, headless, loads the report of a small
collection; the rendered DOM must hold the rows and totals of the JSON report of the same run, every picture must
decode, and the pictures must show the textures, an uncompressed one among them (--include-uncompressed), whose
figure is the library's own. A screenshot is kept in the test's folder (report-screenshot.png).

The page itself has no scripts: the checks run from a copy of it with a checking script added, whose findings the
browser writes into the DOM it dumps. Chromium is taken from CONVERTER_CHROMIUM, else from PATH.
"""

import base64
import ctypes
import html.parser
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_common import dds_bytes, imagemagick_dds, load_json, nvcompress, photo, run, text
from options_ctypes_test import Options, Report

from PIL import Image

WORK = os.path.abspath("work")
TREE = os.path.join(WORK, "tree")
SOURCES = os.path.join(WORK, "sources")
SCREENSHOT = os.path.abspath("report-screenshot.png")
ODD_NAME = "odd <i>&amp; \"quoted\" 'single'.dds"  # markup in a file name must stay text
SOLID = [(255, 0, 0), (0, 0, 255), (255, 255, 255), (0, 255, 0)]  # 5:6:5 colours that decode exactly
# Deep in a mod's folders, with a long name: the row shows it shortened, the whole path on hover.
LONG_NAME = os.path.join("sub", "Some Rather Long Mod Name - Textures Overhaul", "textures", "armor", "daedric",
                         "cuirass", "daedric_cuirass_with_a_long_name_d.dds")
WIDTHS = (1280, 1400, 1920)  # common window widths, at which no picture may be cut off
UNCOMPRESSED = "dune_rgb24.dds"  # legacy 24-bit RGB, which loads widened to RGBA


def chromium():
    found = os.environ.get("CONVERTER_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not found:
        raise AssertionError("Chromium was not found: install Debian's chromium package or set CONVERTER_CHROMIUM")
    return found


def browser(args, profile):
    """Runs headless Chromium with a fresh profile, no network services of its own, and no sandbox only as root."""
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return subprocess.run([chromium()] + flags + list(args), capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def bc7_mode6(rng):
    """An opaque BC7 mode-6 block with random colour endpoints and indices: noise that BC1 cannot follow."""
    fields = [(1 << 6, 7)]  # mode 6
    ends = [rng.randrange(128) for _ in range(6)]
    fields += [(v, 7) for v in ends] + [(127, 7), (127, 7), (1, 1), (1, 1)]  # alpha 127 with p-bit 1: 255
    fields += [(rng.randrange(8), 3)] + [(rng.randrange(16), 4) for _ in range(15)]
    value, shift = 0, 0
    for v, bits in fields:
        value |= v << shift
        shift += bits
    assert shift == 128
    return value.to_bytes(16, "little")


def solid_bc3(width, height):
    """A BC3 texture of four solid quarters, each block one 5:6:5 colour at both endpoints, alpha 255."""
    codes = [0xF800, 0x001F, 0xFFFF, 0x07E0]
    data = b""
    for by in range((height + 3) // 4):
        for bx in range((width + 3) // 4):
            quarter = (2 if by * 4 >= height // 2 else 0) + (1 if bx * 4 >= width // 2 else 0)
            data += bytes([255, 255, 0, 0, 0, 0, 0, 0]) + struct.pack("<HHI", codes[quarter], codes[quarter], 0)
    return dds_bytes(width, height, 1, b"DXT5", data)


def setUpModule():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(SOURCES)
    os.makedirs(os.path.join(TREE, "sub"))
    s = lambda name: os.path.join(SOURCES, name)
    t = lambda name: os.path.join(TREE, name)
    photo("LadyBird.jpg", 256, 192, s("ladybird.png"))
    photo("Garden.jpg", 130, 98, s("garden.png"))
    photo("Dune.jpg", 64, 48, s("dune.png"))
    nvcompress("bc3", s("ladybird.png"), t("photo_bc3.dds"))
    nvcompress("bc2", s("garden.png"), t(os.path.join("sub", ODD_NAME)), mips=False)
    nvcompress("bc1", s("dune.png"), t("already_bc1.dds"), mips=False)
    imagemagick_dds(s("dune.png"), s(UNCOMPRESSED), "none", mipmaps=0, extra=("-alpha", "off"))
    shutil.copyfile(s(UNCOMPRESSED), t(UNCOMPRESSED))
    rng = random.Random(15)
    with open(t("noise_bc7.dds"), "wb") as f:
        f.write(dds_bytes(64, 48, 1, None, b"".join(bc7_mode6(rng) for _ in range(16 * 12)), dxgi=98))
    os.makedirs(os.path.dirname(t(LONG_NAME)))
    with open(t(LONG_NAME), "wb") as f:
        f.write(dds_bytes(64, 48, 1, None, b"".join(bc7_mode6(rng) for _ in range(16 * 12)), dxgi=98))
    with open(t("tiny_bc7.dds"), "wb") as f:  # smaller than a crop square, and not whole blocks
        f.write(dds_bytes(6, 5, 1, None, b"".join(bc7_mode6(rng) for _ in range(4)), dxgi=98))
    with open(t("solid_bc3.dds"), "wb") as f:
        f.write(solid_bc3(64, 32))
    subprocess.run(["/usr/bin/convert", s("garden.png"), "(", "-size", "130x98", "gradient:white-black", ")",
                    "-alpha", "off", "-compose", "copy_opacity", "-composite", "-define", "dds:compression=dxt5",
                    t("alpha.dds")], check=True)
    with open(t("photo_bc3.dds"), "rb") as f:
        head = f.read(400)
    with open(t("truncated.dds"), "wb") as f:
        f.write(head)


class DomReader(html.parser.HTMLParser):
    """The text of the element with id check-result in a dumped DOM."""

    def __init__(self):
        super().__init__()
        self.inside = False
        self.result = ""

    def handle_starttag(self, tag, attrs):
        if dict(attrs).get("id") == "check-result":
            self.inside = True

    def handle_endtag(self, tag):
        if self.inside and tag == "pre":
            self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.result += data


# Added to a copy of the page: after everything has loaded, the page's rows, totals and pictures as JSON.
CHECK_SCRIPT = """<pre id="check-result"></pre><script>
window.addEventListener('load', () => {
  const text = (node, selector) => { const n = node.querySelector(selector); return n ? n.textContent : null; };
  const totals = {};
  for (const cell of document.querySelectorAll('[data-total]')) totals[cell.dataset.total] = cell.textContent;
  const rows = [];
  const width = document.documentElement.clientWidth;
  const cut = [];  // pictures that reach past the window's right edge (all sections opened)
  for (const details of document.querySelectorAll('details')) details.open = true;
  for (const tr of document.querySelectorAll('tr[data-outcome]')) {
    // A conversion's pictures are on the row after it, across the table.
    const next = tr.nextElementSibling;
    const pictures = next && next.querySelector('td.pictures') ? Array.from(next.querySelectorAll('img')) : [];
    const path = tr.querySelector('td.path');
    const section = tr.closest('details.skipped');
    rows.push({
      outcome: tr.dataset.outcome, path: path.title || path.textContent, shown_path: path.textContent,
      group: text(tr, '.group'), reasons: Array.from(tr.querySelectorAll('.reason')).map(n => n.textContent),
      section: section ? text(section, 'summary .reason') : null,
      format_before: text(tr, 'td.format-before'), format_after: text(tr, 'td.format-after'),
      bytes_before: text(tr, 'td.bytes-before'), bytes_after: text(tr, 'td.bytes-after'), psnr: text(tr, 'td.psnr'),
      images: pictures.map(img => ({
        alt: img.alt, complete: img.complete, natural: [img.naturalWidth, img.naturalHeight],
        shown: [img.width, img.height], src: img.src})),
    });
  }
  for (const img of document.images)
    if (img.getBoundingClientRect().right > width + 0.5) cut.push(img.alt);
  document.getElementById('check-result').textContent = JSON.stringify({
    totals, rows, images: document.images.length, scripts: document.scripts.length,
    links: document.querySelectorAll('link, iframe, object, embed').length,
    width, inner_width: window.innerWidth, scroll_width: document.documentElement.scrollWidth, cut});
});
</script>"""


def grouped(n):
    return f"{n:,}"


def picture(src):
    """A data: URI's PNG as a Pillow image."""
    prefix = "data:image/png;base64,"
    assert src.startswith(prefix), src[:40]
    return Image.open(io.BytesIO(base64.b64decode(src[len(prefix):]))).convert("RGB")


def mean_difference(a, b):
    assert a.size == b.size, (a.size, b.size)
    pa, pb = a.tobytes(), b.tobytes()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)


class HtmlReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = os.path.join(WORK, "report.html")
        cls.json_path = os.path.join(WORK, "report.json")
        cls.result = run(["-j", "3", "--include-uncompressed", "--report", cls.page, "--json", cls.json_path, TREE],
                         timeout=300)
        cls.report = load_json(cls.json_path)
        with open(cls.page, encoding="utf-8") as f:
            cls.html = f.read()
        profile = tempfile.mkdtemp(prefix="profile-", dir=WORK)
        checked = os.path.join(WORK, "report-checked.html")
        with open(checked, "w", encoding="utf-8") as f:
            f.write(cls.html.replace("</body>", CHECK_SCRIPT + "\n</body>"))

        def dom_at(width):
            dump = browser(["--virtual-time-budget=10000", f"--window-size={width},900", "--dump-dom",
                            "file://" + checked], tempfile.mkdtemp(prefix="profile-", dir=WORK))
            reader = DomReader()
            reader.feed(dump.stdout.decode("utf-8"))
            return (json.loads(reader.result) if reader.result else None), text(dump.stderr)[-2000:]

        cls.dom, cls.dump_error = dom_at(1400)
        cls.doms = {width: dom_at(width) for width in WIDTHS if width != 1400}
        cls.doms[1400] = (cls.dom, cls.dump_error)
        if os.path.exists(SCREENSHOT):
            os.remove(SCREENSHOT)
        cls.shot = browser(["--hide-scrollbars", "--window-size=1400,1800", "--screenshot=" + SCREENSHOT,
                            "file://" + cls.page], tempfile.mkdtemp(prefix="profile-", dir=WORK))

    def test_the_page_is_self_contained_and_has_no_scripts(self):
        self.assertEqual(self.result.returncode, 1, text(self.result.stderr))  # the truncated file fails
        self.assertNotIn("<script", self.html.lower())
        self.assertIsNone(re.search(r"(src|href)\s*=\s*\"(?!data:image/png;base64,)", self.html))
        self.assertIsNone(re.search(r"url\(", self.html))
        self.assertIsNone(re.search(r"\bon[a-z]+\s*=\s*\"", self.html))  # no event handler attributes
        # The odd name is text, escaped once.
        self.assertIn("odd &lt;i&gt;&amp;amp; &quot;quoted&quot; &#39;single&#39;.dds", self.html)

    def test_rows_and_totals_in_the_browser_match_the_json_report(self):
        self.assertIsNotNone(self.dom, "no result in the DOM Chromium dumped:\n" + self.dump_error)
        self.assertEqual(self.dom["scripts"], 1)  # only the checking script of the copy
        self.assertEqual(self.dom["links"], 0)
        files = {f["path"]: f for f in self.report["files"]}
        rows = self.dom["rows"]
        self.assertEqual(sorted(r["path"] for r in rows), sorted(files))
        self.assertEqual(len(rows), 10)
        for row in rows:
            f = files[row["path"]]
            with self.subTest(path=row["path"]):
                self.assertEqual(row["outcome"], f["outcome"])
                self.assertEqual(row["bytes_before"], grouped(f["size_before"]))
                self.assertEqual(row["format_before"], f["format"] or "")
                if f["outcome"].startswith("skipped"):
                    # In the section of its reason, which says why; the file is as it was.
                    self.assertEqual(row["section"], f["reason"])
                    self.assertEqual(row["reasons"], [])
                    self.assertIsNone(row["bytes_after"])
                    self.assertEqual(f["format_after"], f["format"])
                    continue
                self.assertIsNone(row["section"])
                self.assertEqual(row["bytes_after"], grouped(f["size_after"]))
                if f["outcome"] == "converted":
                    self.assertEqual(row["format_after"], f["format_after"])
                    self.assertEqual(row["reasons"], [r for r in [f["reason"]] if r])
                else:
                    self.assertEqual(row["format_after"], "unchanged" if f["format"] else "")
                    self.assertEqual(f["format_after"], f["format"])
                    self.assertEqual(row["reasons"], [f["reason"]])  # failed files say why
                psnr = f["rgb_psnr_db"]
                self.assertEqual(row["psnr"], "" if psnr is None else "exact" if psnr == "exact" else f"{psnr:.2f} dB")
                # Long paths are shortened in the middle, keeping the file name; the whole one is on hover.
                if len(row["path"]) > 72:
                    self.assertLessEqual(len(row["shown_path"]), 72)
                    self.assertIn("\u2026", row["shown_path"])
                    self.assertTrue(row["shown_path"].endswith(os.sep + os.path.basename(row["path"])))
                else:
                    self.assertEqual(row["shown_path"], row["path"])
        self.assertTrue(any(r["path"].endswith(LONG_NAME) and r["shown_path"] != r["path"] for r in rows))

        # Converted files by PSNR, worst first, exact ones after; then the failed one; then the skipped ones.
        converted = [r for r in rows if r["outcome"] == "converted"]
        self.assertEqual(rows[:len(converted)], converted)
        key = lambda r: (files[r["path"]]["rgb_psnr_db"] == "exact",
                         0 if files[r["path"]]["rgb_psnr_db"] == "exact" else files[r["path"]]["rgb_psnr_db"],
                         r["path"])
        self.assertEqual(converted, sorted(converted, key=key))
        self.assertEqual([r["outcome"] for r in rows[len(converted):]],
                         ["failed", "skipped_alpha", "skipped_bc1"])

        totals = self.report["totals"]
        shown = self.dom["totals"]
        for field in ("files", "skipped", "failed", "not_processed", "size_before", "size_after", "skipped_alpha",
                      "skipped_bc1"):
            self.assertEqual(shown[field], grouped(totals[field]), field)
        # A count for each reason: of the skips, and of the failures by their words.
        failure = next(f["reason"] for f in self.report["files"] if f["outcome"] == "failed")
        self.assertEqual(shown["failed: " + failure], "1")
        self.assertNotIn("skipped_bc5", shown)  # reasons no file has are left out
        self.assertEqual(shown["converted"], grouped(totals["converted"] + totals["would_convert"]))
        self.assertTrue(shown["bytes_saved"].startswith(grouped(totals["bytes_saved"]) + " ("), shown["bytes_saved"])
        measured = [f["rgb_psnr_db"] for f in self.report["files"] if f["rgb_psnr_db"] is not None]
        self.assertEqual(shown["measured"], grouped(len(measured)))
        self.assertEqual(shown["exact"], grouped(measured.count("exact")))
        lowest = min(v for v in measured if v != "exact")
        self.assertEqual(shown["lowest_psnr"], f"{lowest:.2f} dB")

    def test_every_picture_decodes_and_shows_the_texture(self):
        self.assertIsNotNone(self.dom, "no result in the DOM Chromium dumped:\n" + self.dump_error)
        files = {f["path"]: f for f in self.report["files"]}
        count = 0
        for row in self.dom["rows"]:
            f = files[row["path"]]
            images = row["images"]
            count += len(images)
            with self.subTest(path=row["path"]):
                for image in images:
                    self.assertTrue(image["complete"], image["alt"])
                    self.assertGreater(image["natural"][0], 0, image["alt"])
                    self.assertGreater(image["natural"][1], 0, image["alt"])
                if f["outcome"] != "converted":
                    self.assertEqual(images, [])
                    continue
                if f["rgb_psnr_db"] == "exact":
                    self.assertEqual([i["alt"] for i in images], ["before and after"])  # the same pixels: one
                else:
                    self.assertEqual([i["alt"] for i in images][:2], ["before", "after"])
                    self.assertEqual([i["alt"] for i in images][2:], ["before, enlarged", "after, enlarged"])
                    before, after = picture(images[2]["src"]), picture(images[3]["src"])
                    self.assertEqual(before.size, tuple(images[2]["natural"]))
                    self.assertGreater(mean_difference(before, after), 0)  # the square that changed
                thumb = images[0]["natural"]
                self.assertLessEqual(max(thumb), 128)
                # The shape is kept: width / height as the texture's, to a pixel.
                self.assertAlmostEqual(thumb[0] / thumb[1], f["width"] / f["height"], delta=1.0 / min(thumb))
        self.assertEqual(count, self.dom["images"])

        def row_images(path_end):
            row = next(r for r in self.dom["rows"] if r["path"].endswith(path_end))
            return [picture(i["src"]) for i in row["images"]]

        # The solid quarters, exactly, before and after.
        solid = row_images("solid_bc3.dds")
        self.assertEqual(files[os.path.join(TREE, "solid_bc3.dds")]["rgb_psnr_db"], "exact")
        self.assertEqual(len(solid), 1)
        for thumb in solid:
            self.assertEqual(thumb.size, (64, 32))
            self.assertEqual([thumb.getpixel(p) for p in [(0, 0), (63, 0), (0, 31), (63, 31)]], SOLID)
        # The photograph: the thumbnails are it, scaled down (not mirrored, channels in order).
        source = Image.open(os.path.join(SOURCES, "ladybird.png")).convert("RGB").resize((128, 96), Image.BOX)
        self.assertEqual(files[os.path.join(TREE, "photo_bc3.dds")]["rgb_psnr_db"], "exact")  # transcoded exactly
        for thumb in row_images("photo_bc3.dds"):
            self.assertLess(mean_difference(thumb, source), 4.0)

    def test_an_uncompressed_texture_has_the_librarys_figure_and_its_pictures(self):
        self.assertIsNotNone(self.dom, "no result in the DOM Chromium dumped:\n" + self.dump_error)
        f = next(f for f in self.report["files"] if f["path"] == os.path.join(TREE, UNCOMPRESSED))
        self.assertEqual((f["outcome"], f["format"], f["format_after"]), ("converted", "R8G8B8A8_UNORM", "BC1_UNORM"))
        # The library's quality floor measures the same conversion of a copy of the source.
        copy = os.path.join(tempfile.mkdtemp(dir=WORK), UNCOMPRESSED)
        shutil.copyfile(os.path.join(SOURCES, UNCOMPRESSED), copy)
        lib = ctypes.CDLL(os.environ["CONVERTER_LIBRARY"])
        lib.reconvert_with_options.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options)]
        lib.reconvert_with_options.restype = ctypes.c_int32
        out = Report(size=ctypes.sizeof(Report))
        options = Options(size=ctypes.sizeof(Options), flags=0x800, report=ctypes.pointer(out))  # uncompressed too
        self.assertEqual(lib.reconvert_with_options(copy.encode("utf-16-le") + b"\0\0", ctypes.byref(options)), 0)
        self.assertIsInstance(f["rgb_psnr_db"], float, f)
        self.assertAlmostEqual(f["rgb_psnr_db"], out.rgb_psnr_db, delta=0.001)
        # Its row, among the lossy ones by its figure, with both thumbnails and the crop; "before" is the source's
        # pixels themselves (the 24-bit layout widened, channels in order), "after" close to them.
        row = next(r for r in self.dom["rows"] if r["path"] == f["path"])
        self.assertEqual(row["psnr"], f"{f['rgb_psnr_db']:.2f} dB")
        self.assertEqual([i["alt"] for i in row["images"]], ["before", "after", "before, enlarged", "after, enlarged"])
        before, after = (picture(i["src"]) for i in row["images"][:2])
        source = Image.open(os.path.join(SOURCES, "dune.png")).convert("RGB")
        self.assertEqual(before.size, (64, 48))
        self.assertEqual(mean_difference(before, source), 0)
        self.assertGreater(mean_difference(after, source), 0)
        self.assertLess(mean_difference(after, source), 6.0)

    def test_no_picture_is_cut_off_at_common_window_widths(self):
        for width in WIDTHS:
            dom, error = self.doms[width]
            with self.subTest(width=width):
                self.assertIsNotNone(dom, "no result in the DOM Chromium dumped:\n" + error)
                self.assertEqual(dom["inner_width"], width)
                self.assertEqual(dom["images"], 4 * 4 + 3)  # four lossy files with four, three exact with one
                self.assertEqual(dom["cut"], [])
                self.assertLessEqual(dom["scroll_width"], dom["width"])  # nothing wider than the window

    def test_a_screenshot_is_kept(self):
        self.assertEqual(self.shot.returncode, 0, text(self.shot.stderr)[-2000:])
        with Image.open(SCREENSHOT) as shot:
            self.assertEqual(shot.size, (1400, 1800))
            # Not a blank page: the pictures and text give many colours.
            self.assertGreater(len(shot.convert("RGB").getcolors(1 << 20) or []), 1000)


if __name__ == "__main__":
    unittest.main()
