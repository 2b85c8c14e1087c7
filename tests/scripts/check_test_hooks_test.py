#!/usr/bin/python3
"""scripts/check_test_hooks on small trees: a hook set by hand fails, a scope passes."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check_test_hooks")

SRC = {
    "src/base/export.h": "#define KQ_TEST_HOOK __attribute__((visibility(\"hidden\")))\n",
    "src/platform/dialogs.h": "extern KQ_TEST_HOOK TKQShowModalHook KQShowModalHook;\n",
    "src/platform/system.h":
        "KQ_TEST_HOOK void KQSetFreeDiskHook(std::function<int64_t(const std::string&)> Hook);\n",
}

SCOPED = """#include "hook_scope.h"
// KQShowModalHook = nullptr; in a comment is not looked at
TEST(A, B) {
  kqtest::THookScope modal(KQShowModalHook, [](TForm*) {});
  kqtest::THookScope disk(KQSetFreeDiskHook, [](const std::string&) { return 0; });
  EXPECT_TRUE(KQShowModalHook == nullptr);
  const char* text = "KQSetFreeDiskHook(nullptr)";
}
"""


class CheckTestHooks(unittest.TestCase):
    def run_on(self, tests, allow=None):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**SRC, **tests}.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            if allow is not None:
                os.makedirs(os.path.join(root, "scripts"), exist_ok=True)
                with open(os.path.join(root, "scripts", "check_test_hooks.allow"), "w") as f:
                    f.write(allow)
            r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                               timeout=60)
            return r.returncode, r.stdout

    def test_scopes_pass(self):
        self.assertEqual(self.run_on({"tests/core/a_test.cpp": SCOPED}), (0, ""))

    def test_hand_set_hooks_fail(self):
        cases = [
            ("assignment", "  KQShowModalHook = [](TForm*) {};\n", "assigns to KQShowModalHook"),
            ("reset", "  KQShowModalHook = nullptr;\n", "assigns to KQShowModalHook"),
            ("setter", "  KQSetFreeDiskHook(nullptr);\n", "calls KQSetFreeDiskHook"),
            ("setter in a header", None, "calls KQSetFreeDiskHook"),
        ]
        for name, line, message in cases:
            with self.subTest(name):
                if line is None:
                    files = {"tests/io/fixture.h": "void F() { KQSetFreeDiskHook({}); }\n"}
                    where = "tests/io/fixture.h:1:"
                else:
                    files = {"tests/core/a_test.cpp": SCOPED + "void F() {\n" + line + "}\n"}
                    where = "tests/core/a_test.cpp:10:"
                code, out = self.run_on(files)
                self.assertEqual(code, 1)
                self.assertIn(where + " " + message, out)

    def test_allow_list_only_shrinks(self):
        hand = {"tests/core/a_test.cpp": "void F() { KQShowModalHook = nullptr; }\n"}
        self.assertEqual(self.run_on(hand, allow="tests/core/a_test.cpp  # to convert\n")[0], 0)
        code, out = self.run_on({"tests/core/a_test.cpp": SCOPED},
                                allow="tests/core/a_test.cpp\n")
        self.assertEqual(code, 1)
        self.assertIn("take it off the list", out)

    def test_no_declarations_fail(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src"))
            r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("no KQ_TEST_HOOK declaration", r.stdout)


if __name__ == "__main__":
    unittest.main()
