#!/usr/bin/python3
"""scripts/check_layers on small trees: what passes, what fails and what it says."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check_layers")

# A tree that keeps the rules: downward, local and outside includes.
CLEAN = {
    "src/base/kq_set.h": "#include <cstdint>\n",
    "src/platform/graphics.h": '#include "base/kq_set.h"\n#include <vector>\n',
    "src/platform/module.cpp": "#include <dlfcn.h>\n",
    "src/core/bitmap.h": '#include "platform/graphics.h"\n#include "bitmap_internal.h"\n',
    "src/core/bitmap_internal.h": "",
    "src/io/pictrel_io.h": '#include "core/bitmap.h"\n#include <QImage>\n',
    "src/codecs/bmp/bmp_reader.cpp": '#include "bmp_format.h"\n#include "io/pictrel_io.h"\n',
    "src/codecs/bmp/bmp_format.h": "",
    "src/app/main.cpp": '#include "codecs/bmp/bmp_format.h"\n#include "generated/words.h"\n',
}


class CheckLayers(unittest.TestCase):
    def run_on(self, extra, allow=None):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**CLEAN, **extra}.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            if allow is not None:
                os.makedirs(os.path.join(root, "scripts"), exist_ok=True)
                with open(os.path.join(root, "scripts", "check_layers.allow"), "w") as f:
                    f.write(allow)
            r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                               timeout=60)
            return r.returncode, r.stdout + r.stderr

    def test_clean_tree_passes(self):
        code, out = self.run_on({})
        self.assertEqual(code, 0, out)

    def test_planted_includes(self):
        cases = [
            # (name, planted file and text, text the report must hold)
            ("platform reaches core", {"src/platform/region.h": '#include "core/bitmap.h"\n'},
             "src/platform/region.h:1: platform includes core/bitmap.h, a header of a higher level"),
            ("core reaches io", {"src/core/a.cpp": '// x\n#include "io/pictrel_io.h"\n'},
             "src/core/a.cpp:2: core includes io/pictrel_io.h"),
            ("one level sideways", {"src/convert/rotate.cpp": '#include "io/pictrel_io.h"\n'},
             "a header of its own level"),
            ("relative path upwards", {"src/core/b.cpp": '#include "../io/pictrel_io.h"\n'},
             "src/core/b.cpp:1: core includes ../io/pictrel_io.h"),
            ("angle brackets", {"src/base/c.h": "#include <platform/graphics.h>\n"},
             "src/base/c.h:1: base includes platform/graphics.h"),
            ("a second dynamic loader", {"src/platform/scan.cpp": "#include <dlfcn.h>\n"},
             "src/platform/scan.cpp:1: includes <dlfcn.h>, which only src/platform/module.cpp"),
            ("folder missing from the table", {"src/widgets/w.cpp": '#include "core/bitmap.h"\n'},
             "src/widgets: folder missing from the layer table"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                code, out = self.run_on(planted)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_allow_list(self):
        planted = {"src/io/io_formats.cpp": '#include "codecs/bmp/bmp_format.h"\n'}
        code, out = self.run_on(planted, allow="# pending\nsrc/io/io_formats.cpp codecs\n")
        self.assertEqual(code, 0, out)
        self.assertIn("tolerated for now: src/io/io_formats.cpp includes codecs", out)
        # Only the listed folder is tolerated.
        planted["src/io/io_formats.cpp"] += '#include "app/form.h"\n'
        code, out = self.run_on(planted, allow="src/io/io_formats.cpp codecs\n")
        self.assertEqual(code, 1, out)
        self.assertIn("io includes app/form.h", out)
        # An entry whose include is gone fails until it is removed.
        code, out = self.run_on({}, allow="src/io/io_formats.cpp codecs\n")
        self.assertEqual(code, 1, out)
        self.assertIn("src/io/io_formats.cpp no longer includes codecs; remove the line", out)


if __name__ == "__main__":
    unittest.main()
