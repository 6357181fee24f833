"""The layering check on small source trees of its own: it passes a tree whose
includes run down and fails one whose include runs up or sideways."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import harness

CHECK_SCRIPT = os.path.join(harness.TOOLS, "check_layers.py")

README = textwrap.dedent("""\
    # A project

    | folder | what it holds |
    |---|---|
    | `top/` | a layout row, not a layer |

    ### Layers

    | layer | folder | library | on |
    |---|---|---|---|
    | 1 | `base/` | `base` | nothing |
    | 2 | `ui/core/` | `ui_core` | base |
    | 2 | `net/` | `net` | base |
    | 3 | `ui/widgets/` | `ui_widgets` | ui/core |

    ### Errors

    | 9 | `base/` | after the table's section: not read, or base/ would have two rows |
    """)

# A tree whose includes all run down (or stay in their folder).
GOOD_TREE = {
    "base/Base.h": '#pragma once\n#include <vector>\n#include "Local.h"\n',
    "base/Local.h": "#pragma once\n",
    "ui/core/Core.h": '#include "base/Base.h"\n#include "ui/core/Other.h"\n',
    "ui/core/Other.h": "#pragma once\n",
    "net/Net.cpp": '#include "base/Base.h"\n',
    "ui/widgets/Widget.cpp": '#include "ui/core/Core.h"\n#include "base/Base.h"\n#include <zip.h>\n',
}


def run_check(files, readme=README):
    with tempfile.TemporaryDirectory() as root:
        if readme is not None:
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECK_SCRIPT, "--root", root],
                                capture_output=True, text=True, timeout=harness.EVENT_WAIT_SECONDS)
        return result.returncode, result.stdout + result.stderr


class LayeringCheck(unittest.TestCase):
    def test_includes_that_run_down_pass(self):
        code, output = run_check(GOOD_TREE)
        self.assertEqual((code, output), (0, ""))

    def test_faults_are_reported_with_file_and_line(self):
        cases = [
            # (file added to the good tree, its text, what the fault names)
            ("base/Up.h", '#include <string>\n#include "ui/widgets/Widget.h"\n',
             'base/Up.h:2: includes "ui/widgets/Widget.h" of ui/widgets/ (layer 3), which is not below base/ (layer 1)'),
            # The longest folder of the table counts: ui/core/ is below ui/widgets/.
            ("ui/core/Up.cpp", '#include "ui/widgets/Widget.h"\n',
             'ui/core/Up.cpp:1: includes "ui/widgets/Widget.h" of ui/widgets/ (layer 3), which is not below ui/core/ (layer 2)'),
            # Sideways, between two folders of one layer.
            ("net/Side.cpp", '#include "ui/core/Core.h"\n',
             'net/Side.cpp:1: includes "ui/core/Core.h" of ui/core/ (layer 2), which is not below net/ (layer 2)'),
            ("ui/Loose.h", "#pragma once\n",
             "ui/Loose.h: its folder has no row in the README's layering table"),
        ]
        for path, text, fault in cases:
            with self.subTest(path=path):
                code, output = run_check({**GOOD_TREE, path: text})
                self.assertEqual(code, 1)
                self.assertEqual(output.splitlines(), [fault])

    def test_a_readme_without_the_table_fails(self):
        for readme in (None, "# A project\n\nNo layers here.\n"):
            with self.subTest(readme=readme):
                code, output = run_check(GOOD_TREE, readme)
                self.assertEqual(code, 1)
                self.assertIn("README.md", output)


if __name__ == "__main__":
    unittest.main()
