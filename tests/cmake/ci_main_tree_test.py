#!/usr/bin/env python3
"""CI's main tree (scripts/test-trees with CI=true) compiles the program's sources each on its
own, as scripts/run does: built with its options, a library of the test-trees fixture with a
source that does not include what it uses fails by that source's name. The same source in a
batch after the library's other source compiles, which is how CI once passed a commit whose
scripts/run failed."""
import os
import subprocess
import sys
import tempfile
import unittest

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
_FIXTURE = os.path.join(_ROOT, "tests", "fixtures", "test-trees")
_SOURCE = os.path.join("src", "text", "word_list.cpp")


def ci_main_tree_options():
    """The options scripts/test gives CI's main tree."""
    listed = subprocess.run(["bash", "-c", '. "$1/scripts/test-trees"; printf "%s\\0" "${main_tree_options[@]}"',
                             "options", _ROOT], env=dict(os.environ, CI="true"), capture_output=True, text=True,
                            check=True)
    return [option for option in listed.stdout.split("\0") if option]


def build_text_library(options):
    """(exit status, output) of building the fixture's text library, with its source that
    lacks an include, in a tree of OPTIONS."""
    with tempfile.TemporaryDirectory() as tree:
        subprocess.run(["cmake", "-S", _FIXTURE, "-B", tree, "-G", "Ninja", "-Wno-dev", "-DALONE=LIBRARY", *options],
                       capture_output=True, check=True)
        done = subprocess.run(["cmake", "--build", tree, "--target", "kestrane_text"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CiMainTree(unittest.TestCase):
    def test_a_source_that_does_not_compile_alone_fails_the_build_by_name(self):
        status, output = build_text_library(ci_main_tree_options())
        self.assertNotEqual(status, 0, output)
        self.assertIn("FAILED: src/text/CMakeFiles/kestrane_text.dir/word_list.cpp.o", output)
        self.assertIn(f"{_SOURCE}:5:55: error: ", output)

    def test_in_a_batch_the_same_source_compiles(self):
        # What the check above guards against: batches hide the missing include.
        status, output = build_text_library(ci_main_tree_options() + ["-DKESTRANE_UNITY_BUILD=ON"])
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    sys.exit(unittest.main())
