"""Runs the unittest modules named on the command line, as `python -m unittest`
does, but fails when they ran no test, and, where every case must run
(CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1, as in CI), when a test was skipped."""

import os
import sys
import unittest


def main():
    result = unittest.main(module=None, argv=[sys.argv[0]] + sys.argv[1:], exit=False).result
    if result.testsRun == 0:
        print("No test ran.", file=sys.stderr)
        sys.exit(1)
    if result.skipped and os.environ.get("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS") == "1":
        print("Skipped where every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1):", file=sys.stderr)
        for test, reason in result.skipped:
            print(f"  {test.id()}: {reason}", file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
