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

    def test_class_members(self):
        # A component declared in proc, its members in two files of proc,
        # named (not defined) from above: in a call, a namespace-scope
        # initializer, a constructor's initializer list, a comment, a string.
        one_layer = {
            "src/proc/pictrel_proc.h": "#pragma once\nclass KQ_API TPictrelProc : public TObject {\n"
                                       " public:\n  static TPictrelProc* Make();\n"
                                       "  struct TEntry {\n    void Clear();\n  };\n};\n",
            "src/proc/pictrel_proc.cpp": '#include "pictrel_proc.h"\n'
                                         "TPictrelProc* TPictrelProc::Make() { return nullptr; }\n",
            "src/proc/pictrel_proc_undo.cpp":
                '#include "proc/pictrel_proc.h"\nnamespace {\n'
                "int At() { return 0; }\n}  // namespace\n\n"
                "void TPictrelProc::TEntry::Clear() {}\n",
            "src/view/pictrel_view.h": '#include "proc/pictrel_proc.h"\nclass TView {\n'
                                       " public:\n  TView();\n  TPictrelProc* p;\n};\n",
            "src/view/pictrel_view.cpp":
                '#include "view/pictrel_view.h"\n'
                "static TPictrelProc* kFirst = TPictrelProc::Make();\n"
                "TView::TView() : p(TPictrelProc::Make()) {\n  TPictrelProc::Make();\n}\n"
                "// void TPictrelProc::Make() {\n"
                'const char* kText = "void TPictrelProc::Make() {";\n',
        }
        code, out = self.run_on(one_layer)
        self.assertEqual(code, 0, out)

        cases = [
            # (name, files planted over the one-layer tree, text the report must hold)
            ("a member below the declaration",
             {"src/convert/proc_convert.cpp": '#include "core/bitmap.h"\n'
                                              "void TPictrelProc::ConvertTo(int pf) {}\n"},
             "src/proc/pictrel_proc.h: TPictrelProc is declared in proc and has members defined "
             "in convert (src/convert/proc_convert.cpp:2) and proc (src/proc/pictrel_proc.cpp:2); "
             "a class lives in one layer"),
            ("the declaration below every member",
             {"src/convert/pictrel_proc.h": one_layer["src/proc/pictrel_proc.h"],
              "src/proc/pictrel_proc.h": ""},
             "src/convert/pictrel_proc.h: TPictrelProc is declared in convert and has members "
             "defined in proc (src/proc/pictrel_proc.cpp:2)"),
            ("a nested class's member in a namespace, a layer above",
             {"src/codecs/psd/psd_undo.cpp": "namespace kq {\nnamespace detail {\n"
                                             "void TPictrelProc::TEntry::Clear() {\n}\n}\n}\n"},
             "and codecs (src/codecs/psd/psd_undo.cpp:3)"),
            ("a constructor a layer above, after a preprocessor test and an attribute",
             {"src/view/proc_view.cpp": '#if defined(KQ_X)\n#include "x.h"\n#endif\n'
                                        "__attribute__((cold)) [[nodiscard]]\n"
                                        "TPictrelProc::TPictrelProc(int a)\n    : TObject(a) {}\n"},
             "and view (src/view/proc_view.cpp:5)"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                code, out = self.run_on({**one_layer, **planted})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

        # A class of a file's own that shares a header class's name is not it.
        own = {"src/app/main.cpp": "namespace {\nclass TPictrelProc {\n  void Make();\n};\n"
                                   "void TPictrelProc::Make() {}\n}  // namespace\n"}
        code, out = self.run_on({**one_layer, **own})
        self.assertEqual(code, 0, out)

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

    def test_allow_list_of_members(self):
        split = {
            "src/core/bitmap.h": "class KQ_API TKQBitmap {\n public:\n  void Rotate();\n};\n",
            "src/convert/bitmap_geometry.cpp": '#include "core/bitmap.h"\nvoid TKQBitmap::Rotate() {}\n',
        }
        code, out = self.run_on(split, allow="members src/core/bitmap.h convert\n")
        self.assertEqual(code, 0, out)
        self.assertIn("tolerated for now: classes of src/core/bitmap.h have members in convert",
                      out)
        # Only the listed folder is tolerated.
        split["src/io/bitmap_read.cpp"] = "bool TKQBitmap::Read() { return false; }\n"
        code, out = self.run_on(split, allow="members src/core/bitmap.h convert\n")
        self.assertEqual(code, 1, out)
        self.assertIn("TKQBitmap is declared in core and has members defined in "
                      "convert (src/convert/bitmap_geometry.cpp:2) and io (src/io/bitmap_read.cpp:1)",
                      out)
        # An entry whose split is gone fails until it is removed.
        code, out = self.run_on({}, allow="members src/core/bitmap.h convert\n")
        self.assertEqual(code, 1, out)
        self.assertIn("no class of src/core/bitmap.h has members in convert any more; "
                      "remove the line", out)


if __name__ == "__main__":
    unittest.main()
