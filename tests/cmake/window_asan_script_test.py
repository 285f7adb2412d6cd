#!/usr/bin/env python3
"""scripts/test-window-asan on stand-ins for its build and for ctest: its last line says what
failed, or that all passed, and its exit status agrees."""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "test-window-asan")

# The stand-in build fails when STUB_BUILD says so; the stand-in ctest passes the label's run
# unless STUB_<LABEL> says fail, and prints ctest's last line either way.
_BUILD = textwrap.dedent("""\
    #!/bin/sh
    [ "$STUB_BUILD" != fail ] || { echo "FAILED: src/app/app.cpp.o"; exit 1; }
    mkdir -p "$1"
    """)
_CTEST = textwrap.dedent("""\
    #!/bin/sh
    while [ $# -gt 0 ]; do [ "$1" = -L ] && label=$2; shift; done
    if [ "$label" = unit ]; then outcome=$STUB_UNIT; else outcome=$STUB_GUI; fi
    if [ "$outcome" = fail ]; then echo "50% tests passed, 1 tests failed out of 2"; exit 8; fi
    echo "100% tests passed, 0 tests failed out of 2"
    """)


class WindowAsanScriptTest(unittest.TestCase):
    def run_script(self, **stubs):
        with tempfile.TemporaryDirectory() as root:
            scripts = os.path.join(root, "scripts")
            stubs_bin = os.path.join(root, "bin")
            os.makedirs(scripts)
            os.makedirs(stubs_bin)
            shutil.copy(_SCRIPT, scripts)
            for path, text in ((os.path.join(scripts, "build"), _BUILD), (os.path.join(stubs_bin, "ctest"), _CTEST),
                               (os.path.join(scripts, "test-trees"), "asan_window_tree_options=()\n")):
                with open(path, "w") as out:
                    out.write(text)
                os.chmod(path, 0o755)
            env = dict(os.environ, PATH=stubs_bin + os.pathsep + os.environ["PATH"], KESTRANE_JOBS="1")
            env.update({"STUB_" + name.upper(): value for name, value in stubs.items()})
            run = subprocess.run([os.path.join(scripts, "test-window-asan")], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            return run.returncode, run.stdout.rstrip("\n").split("\n")[-1], run.stdout

    def test_the_last_line_says_what_failed(self):
        cases = [
            ({}, 0, "== all passed"),
            ({"unit": "fail"}, 1, "== FAILED: unit tests"),
            ({"gui": "fail"}, 1, "== FAILED: window tests"),
            ({"unit": "fail", "gui": "fail"}, 1, "== FAILED: unit tests, window tests"),
            ({"build": "fail"}, 1, "== FAILED: build"),
        ]
        for stubs, status, last in cases:
            with self.subTest(stubs=stubs):
                rc, line, output = self.run_script(**stubs)
                self.assertEqual(line, last, output)
                self.assertEqual(rc != 0, status != 0, output)


if __name__ == "__main__":
    unittest.main()
