"""Every block of real textures through every vector kernel and fast walk, compared with the scalar path.

Photographs are resized to sizes with partial edge blocks, written as DXT1, DXT3 and DXT5 with their mip chains by
nvcompress and ImageMagick, and handed to the simd_check tool, which compares each kernel (SSE2, and AVX2 where the
processor has it) and each fast texture walk with the plain scalar codecs, byte for byte."""

import glob
import os
import subprocess
import unittest

BIN = os.environ["CONVERTER_BIN"]
CONVERT = "/usr/bin/convert"
PHOTOS = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))[:3]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


class RealFiles(unittest.TestCase):
    def test_every_block_of_peer_written_files_is_identical_on_every_path(self):
        self.assertTrue(PHOTOS, "the test photographs (mate-backgrounds) are missing")
        files = []
        for n, photo in enumerate(PHOTOS):
            png = f"photo{n}.png"
            run([CONVERT, photo, "-resize", "509x381!", png])
            for kind in ("bc1", "bc2", "bc3"):
                out = f"photo{n}_{kind}.dds"
                run(["nvcompress", "-fast", f"-{kind}", png, out])
                files.append(out)
            for kind in ("dxt1", "dxt5"):
                out = f"photo{n}_im_{kind}.dds"
                run([CONVERT, photo, "-resize", "257x130!", "-define", f"dds:compression={kind}",
                     "-define", "dds:mipmaps=5", out])
                files.append(out)
        result = subprocess.run([os.path.join(BIN, "simd_check")] + files, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertIn("blocks identical on every path", result.stdout)


if __name__ == "__main__":
    unittest.main()
