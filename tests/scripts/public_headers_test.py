#!/usr/bin/python3
"""scripts/public_headers on small trees: which headers a program is given."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "public_headers")

# A component whose declarations name types of every kind of place: what a
# program sees (public and protected members, namespace scope, a nested
# class's public part, a type reached through another handed-out type) and
# what it does not (private members, a friend, a declaration that stays in
# the library, a comment, a string, a type defined in no header).
TREE = {
    "api/component.h": '''#pragma once
#include "api/base.h"
constexpr long long kLimit = 10'000'000'000;  // a number, not a character
class TGiven;
class TProtected;
class TAtNamespace;
class TNestedPublic;
class TPrivateOnly;
class TFriend;
class THidden;
class TCommented;
class TQuoted;
class TOpaque;
class TNestedPrivate;

// TCommented* Commented();
class KQ_API TComponent : public TBase {
 public:
  TGiven* Given();
  TOpaque* Handle();
  friend class TFriend;
  KQ_INTERNAL THidden* Hidden();
  const char* Name() { return "TQuoted"; }
  struct TInner {
    TNestedPublic* Shown;
   private:
    TNestedPrivate* kept;
  };

 protected:
  void Take(TProtected& Value);

 private:
  TPrivateOnly* fPrivate = nullptr;
  void Inline() {
    TPrivateOnly* p = fPrivate;
    (void)p;
  }
};
KQ_API TAtNamespace* MakeOne();
''',
    "api/base.h": "#pragma once\nclass TBase {};\n",
    "api/given.h": '#pragma once\nclass TDeeper;\nstruct KQ_API TGiven {\n  TDeeper* Next;\n};\n',
    "api/deeper.h": "#pragma once\nclass TDeeper {\n public:\n  int Value;\n};\n",
    "api/protected.h": "#pragma once\nclass TProtected {};\n",
    "api/namespace.h": "#pragma once\nclass TAtNamespace {};\n",
    "api/nested.h": "#pragma once\nclass TNestedPublic {};\nclass TNestedPrivate {};\n",
    "inside/private.h": "#pragma once\nclass TPrivateOnly {};\n",
    "inside/friend.h": "#pragma once\nclass TFriend {};\n",
    "inside/hidden.h": "#pragma once\nclass THidden {};\n",
    "inside/commented.h": "#pragma once\nclass TCommented {};\n",
    "inside/quoted.h": "#pragma once\nclass TQuoted {};\n",
    "inside/opaque.cpp": "class TOpaque {};\n",
}


class PublicHeaders(unittest.TestCase):
    def run_on(self, files, *args):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            r = subprocess.run([sys.executable, SCRIPT, *args, root, "api/component.h"],
                               capture_output=True, text=True, timeout=60)
            return r.returncode, r.stdout.split(), r.stderr

    def test_what_a_program_sees_is_given(self):
        code, listed, err = self.run_on(TREE)
        self.assertEqual(code, 0, err)
        self.assertEqual(listed, ["api/base.h", "api/component.h", "api/deeper.h", "api/given.h",
                                  "api/namespace.h", "api/nested.h", "api/protected.h"])

    def test_depends_names_the_chosen_files(self):
        code, listed, err = self.run_on(TREE, "--depends")
        self.assertEqual(code, 0, err)
        self.assertEqual(len(listed), 7)
        self.assertTrue(all(os.path.isabs(p) and p.endswith(".h") for p in listed), listed)

    def test_a_type_defined_twice_is_refused(self):
        code, _, err = self.run_on({**TREE, "inside/again.h": "class TGiven {\n};\n"})
        self.assertNotEqual(code, 0)
        self.assertIn("TGiven", err)


if __name__ == "__main__":
    unittest.main()
