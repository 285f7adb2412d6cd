#!/usr/bin/env python3
"""The benchmark check (scripts/check-benchmarks) on a tree of stand-in benchmark programs:
each writes the results file a Google Benchmark program writes and exits 0, and what it
says on the way decides whether the check passes it."""
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-benchmarks")

# A stand-in program: its results file names one benchmark that ran without an error; then
# it prints OUTPUT (to its standard error, where a helper it starts would write) and exits 0.
_PROGRAM = textwrap.dedent("""\
    #!/bin/sh
    for arg; do case "$arg" in --benchmark_out=*) out="${arg#*=}" ;; esac; done
    printf '{"benchmarks": [{"name": "BM_Stand_in", "run_type": "iteration"}]}' >"$out"
    echo 'BM_Stand_in/16        120 ns        119 ns      5833333 errors=0'
    cat >&2 <<'OUTPUT'
    %s
    OUTPUT
    """)


def run_check(programs):
    """(exit status, standard error) of the check on a tree holding PROGRAMS, {name: output}."""
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, "bench"))
        with open(os.path.join(tree, "bench", "benchmarks.txt"), "w") as f:
            f.write("".join(name + "\n" for name in programs))
        for name, output in programs.items():
            path = os.path.join(tree, "bench", name)
            with open(path, "w") as f:
                f.write(_PROGRAM % output)
            os.chmod(path, 0o755)
        done = subprocess.run([_CHECK, tree], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stderr


class CheckBenchmarks(unittest.TestCase):
    def test_output_that_says_a_failure_fails_its_program(self):
        failing = {
            "bench_traceback": ("Traceback (most recent call last):\n  File \"demo_agent.py\", line 3, in <module>\n"
                                "    main()\nValueError: no such room", "a traceback in its output: ValueError: no such room"),
            "bench_error_line": ("error: the fixture agent did not start", "an error line in its output: error: the fixture"),
            "bench_prefixed_error": ("kestrane: error: no settings", "an error line in its output: kestrane: error:"),
            "bench_logged_error": ("0:00:00.01 123 0x5 ERROR webrtcbin no transceiver", "an error line in its output: 0:00:00.01 123 0x5 ERROR webrtcbin"),
            "bench_terminate": ("terminate called after throwing an instance of 'std::runtime_error'",
                                "an error line in its output: terminate called"),
        }
        passing = {
            "bench_quiet": "",
            # Words that only hold "error", and a count of none.
            "bench_words": "BM_ParseErrors/16 done\nretrying after 0 errors\nerror_rate=0.0",
        }
        status, stderr = run_check({**{name: out for name, (out, _) in failing.items()}, **passing})
        self.assertEqual(status, 1, stderr)
        for name, (_, said) in failing.items():
            with self.subTest(name=name):
                self.assertRegex(stderr, rf"-- {name} \(\d+ s\): FAILED, exit 0, 1 benchmark\(s\)\n +{re.escape(said)}")
        for name in passing:
            with self.subTest(name=name):
                self.assertRegex(stderr, rf"-- {name} \(\d+ s\): passed, 1 benchmark\(s\)")

    def test_programs_that_say_nothing_of_a_failure_pass(self):
        status, stderr = run_check({"bench_quiet": "", "bench_words": "BM_ParseErrors/16 done"})
        self.assertEqual(status, 0, stderr)
        self.assertIn("== every benchmark ran without an error", stderr)


if __name__ == "__main__":
    sys.exit(unittest.main())
