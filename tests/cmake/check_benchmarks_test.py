#!/usr/bin/env python3
"""The benchmark check (scripts/check-benchmarks) on a tree of stand-in benchmark programs,
each writing the results file a Google Benchmark program writes and exiting 0, so that what
it says on the way decides whether the check passes it; and on a real Google Benchmark
program (check_benchmarks_fixture.cpp, CHECK_BENCHMARKS_FIXTURE_PROGRAM)."""
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-benchmarks")

# A stand-in program: it runs RUNS (a command, as a helper it starts would), its results
# file (RESULTS) names one benchmark that ran without an error; then it prints OUTPUT (to its
# standard error, where a helper it starts would write) and exits 0.
_PROGRAM = textwrap.dedent("""\
    #!/bin/sh
    for arg; do case "$arg" in --benchmark_out=*) out="${arg#*=}" ;; esac; done
    %(runs)s
    cat >"$out" <<'RESULTS'
    %(results)s
    RESULTS
    echo 'BM_Stand_in/16        120 ns        119 ns      5833333 errors=0'
    cat >&2 <<'OUTPUT'
    %(output)s
    OUTPUT
    """)
_RESULTS = '{"benchmarks": [{"name": "BM_Stand_in", "run_type": "iteration"}]}'


def run_check(programs, results=None, runs=None):
    """(exit status, standard error) of the check on a tree holding PROGRAMS, {name: output}
    in the list's order, each running first what RUNS names for it ({name: command}) and
    writing the results file RESULTS names for it ({name: text}) or _RESULTS."""
    results = results or {}
    runs = runs or {}
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, "bench"))
        with open(os.path.join(tree, "bench", "benchmarks.txt"), "w") as f:
            f.write("".join(name + "\n" for name in programs))
        for name, output in programs.items():
            path = os.path.join(tree, "bench", name)
            with open(path, "w") as f:
                f.write(_PROGRAM % {"runs": runs.get(name, ":"), "results": results.get(name, _RESULTS), "output": output})
            os.chmod(path, 0o755)
        done = subprocess.run([_CHECK, tree], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stderr


def run_real_check(fixture_mode, fixture="CHECK_BENCHMARKS_FIXTURE_PROGRAM"):
    """(exit status, standard error) of the check on a tree holding a real fixture program,
    the one the variable FIXTURE names (check_benchmarks_fixture.cpp by default), run with
    CHECK_BENCHMARKS_FIXTURE=FIXTURE_MODE."""
    program = os.environ.get(fixture)
    if not program:
        raise RuntimeError(f"{fixture} names the built fixture (ctest sets it)")
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, "bench"))
        with open(os.path.join(tree, "bench", "benchmarks.txt"), "w") as f:
            f.write("bench_fixture\n")
        os.symlink(program, os.path.join(tree, "bench", "bench_fixture"))
        # Its temporary files in the tree, where what the window harness keeps of a failed
        # program goes with it.
        temp = os.path.join(tree, "tmp")
        os.mkdir(temp)
        env = dict(os.environ, CHECK_BENCHMARKS_FIXTURE=fixture_mode, TMPDIR=temp)
        done = subprocess.run([_CHECK, tree], capture_output=True, text=True, timeout=120, env=env)
        return done.returncode, done.stderr


# GStreamer's log line at its error level, coloured as GStreamer writes it even into a file.
_GST_ERROR = ("0:00:00.010691271 \x1b[31m 6450\x1b[00m 0x5648ba29aa00 \x1b[31;01mERROR  \x1b[00m "
              "\x1b[00;04m  webrtcbin gstwebrtcbin.c:5:main:\x1b[00m no transceiver")
# What Node.js 20 prints of an exception nothing caught.
_NODE_UNCAUGHT = ("/srv/sidecar.js:1\nsetTimeout(()=>{throw new TypeError(\"boom\")},1)\n                ^\n\n"
                  "TypeError: boom\n    at Timeout._onTimeout (/srv/sidecar.js:1:23)\n"
                  "    at listOnTimeout (node:internal/timers:581:17)\n\nNode.js v20.20.2")


class CheckBenchmarks(unittest.TestCase):
    def test_output_that_says_a_failure_fails_its_program(self):
        failing = {
            "bench_traceback": ("Traceback (most recent call last):\n  File \"demo_agent.py\", line 3, in <module>\n"
                                "    main()\nValueError: no such room", "a traceback in its output: ValueError: no such room"),
            # A trace line's start, then a helper's output in the same line.
            "bench_traceback_within": ("Workspace trace pid=1 peer=2Traceback (most recent call last):\n"
                                       "  File \"demo_agent.py\", line 3, in <module>\nKeyError: 'room'",
                                       "a traceback in its output: KeyError: 'room'"),
            "bench_error_line": ("error: the fixture agent did not start", "an error line in its output: error: the fixture"),
            "bench_prefixed_error": ("kestrane: error: no settings", "an error line in its output: kestrane: error:"),
            "bench_gstreamer_error": (_GST_ERROR, "a GStreamer error in its output: 0:00:00.010691271  6450 0x5648ba29aa00 ERROR"),
            "bench_glib_critical": ("(bench_remote:6449): GStreamer-CRITICAL **: 11:15:06.079: gst_object_unref: "
                                    "assertion 'object != NULL' failed",
                                    "a GLib critical in its output: (bench_remote:6449): GStreamer-CRITICAL"),
            "bench_node_uncaught": (_NODE_UNCAUGHT, "an uncaught Node.js exception in its output: TypeError: boom"),
            "bench_terminate": ("terminate called after throwing an instance of 'std::runtime_error'",
                                "an uncaught C++ exception in its output: terminate called"),
            # A sanitizer's report that the program went on past, and one of a helper's leaks.
            "bench_asan": ("==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc "
                           "0x55d0c0de bp 0x7ffd sp 0x7ffc",
                           "a sanitizer report in its output: ==4242==ERROR: AddressSanitizer: heap-use-after-free"),
            "bench_lsan_within": ("Workspace trace pid=1 peer=2==4243==ERROR: LeakSanitizer: detected memory leaks",
                                  "a sanitizer report in its output: Workspace trace pid=1 peer=2==4243==ERROR: LeakSanitizer"),
            "bench_ubsan": ("src/text/words.cpp:12:5: runtime error: signed integer overflow: 2147483647 + 1 cannot be "
                            "represented in type 'int'",
                            "an undefined behaviour report in its output: src/text/words.cpp:12:5: runtime error: signed"),
            "bench_ubsan_unknown": ("<unknown>: runtime error: load of misaligned address 0x0001 for type 'int'",
                                    "an undefined behaviour report in its output: <unknown>: runtime error: load"),
            # Python logging's default form, from a helper that logs and goes on.
            "bench_python_logging": ("ERROR:root:no such room", "a Python logging error in its output: ERROR:root:no such room"),
            "bench_python_logging_named": ("CRITICAL:demo_agent.rooms:the room list is gone",
                                           "a Python logging error in its output: CRITICAL:demo_agent.rooms:"),
            # A sanitizer that could not map its memory, and one whose own check failed (as
            # LLVM 19 and, with its pid, before LLVM 13 say it).
            "bench_asan_allocate": ("==4244==ERROR: AddressSanitizer failed to allocate 0xdfff0001000 (15392894357504) "
                                    "bytes at address 0x02008fff7000 (errno: 12)",
                                    "a sanitizer report in its output: ==4244==ERROR: AddressSanitizer failed to allocate"),
            "bench_asan_check": ("AddressSanitizer: CHECK failed: sanitizer_allocator_primary64.h:133 \"((kSpaceBeg)) == "
                                 "((address_range.Init(TotalSpaceSize, PrimaryAllocatorName, kSpaceBeg)))\" (0x500000000000, "
                                 "0xfffffffffffffff4) (tid=4245)",
                                 "a sanitizer report in its output: AddressSanitizer: CHECK failed:"),
            "bench_asan_check_pid": ("==4246==AddressSanitizer CHECK failed: compiler-rt/lib/asan/asan_allocator.cpp:190 "
                                     "\"((0)) != (0)\" (0x0, 0x0)",
                                     "a sanitizer report in its output: ==4246==AddressSanitizer CHECK failed:"),
            # A helper the dynamic loader could not start.
            "bench_loader": ("python3: error while loading shared libraries: libpython3.11.so.1.0: cannot open shared "
                             "object file: No such file or directory",
                             "a helper that could not start in its output: python3: error while loading shared libraries"),
            "bench_symbol_lookup": ("./demo_agent: symbol lookup error: ./demo_agent: undefined symbol: open_room",
                                    "a helper that could not start in its output: ./demo_agent: symbol lookup error:"),
            "bench_version": ("./demo_agent: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by "
                              "./demo_agent)", "a helper that could not start in its output: ./demo_agent: /lib/"),
            # glibc stopping a helper: its heap checks (before glibc 2.26 and since), a checked
            # buffer, a failed assertion.
            "bench_double_free_old": ("*** Error in `./demo_agent': double free or corruption (fasttop): 0x0000000001c2c010 ***",
                                      "a glibc fatal error in its output: *** Error in `./demo_agent': double free"),
            "bench_double_free": ("free(): double free detected in tcache 2",
                                  "a glibc fatal error in its output: free(): double free detected in tcache 2"),
            "bench_invalid_pointer": ("free(): invalid pointer", "a glibc fatal error in its output: free(): invalid pointer"),
            "bench_corrupted_size": ("corrupted size vs. prev_size while consolidating",
                                     "a glibc fatal error in its output: corrupted size vs. prev_size"),
            "bench_stack_smashing": ("*** stack smashing detected ***: terminated",
                                     "a glibc fatal error in its output: *** stack smashing detected ***"),
            "bench_assertion": ("demo_agent: src/rooms.c:12: open_room: Assertion `room != NULL' failed.",
                                "a failed assertion in its output: demo_agent: src/rooms.c:12: open_room: Assertion"),
            # A helper's crash as the shell that ran it says it, dash and bash.
            "bench_crash": ("Segmentation fault (core dumped)", "a crash in its output: Segmentation fault (core dumped)"),
            "bench_crash_bash": ("./demo_agent.sh: line 3:  4247 Aborted                 (core dumped) python3 demo_agent.py",
                                 "a crash in its output: ./demo_agent.sh: line 3:  4247 Aborted"),
            # The shell's line after a helper's output that ended mid-line.
            "bench_crash_within": ("Workspace trace pid=1 peer=2Segmentation fault (core dumped)",
                                   "a crash in its output: Workspace trace pid=1 peer=2Segmentation fault (core dumped)"),
            # Python that could not start, and Node.js out of memory.
            "bench_python_fatal": ("Fatal Python error: init_fs_encoding: failed to get the Python codec of the filesystem "
                                   "encoding", "a fatal runtime error in its output: Fatal Python error: init_fs_encoding"),
            "bench_node_fatal": ("FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory",
                                 "a fatal runtime error in its output: FATAL ERROR: Reached heap limit"),
            # The window harness, of a program a benchmark started that crashed as it was
            # stopped, and of one whose helper left a sanitizer's report.
            "bench_harness_crash": ("The program /srv/kestrane (pid 4249) was ended by signal 11 (Segmentation fault), "
                                    "where the benchmark expected that it exited with status 0",
                                    "a started program that failed in its output: The program /srv/kestrane (pid 4249) "
                                    "was ended by signal 11"),
            "bench_harness_report": ("The program /srv/kestrane (pid 4250) process 4251 of its run left a sanitizer's "
                                     "report in /tmp/kestrane-gui-sanitizer-x:\n==4251==ERROR: AddressSanitizer: "
                                     "heap-use-after-free on address 0x602000000010",
                                     "a started program that failed in its output: The program /srv/kestrane (pid 4250) "
                                     "process 4251 of its run left"),
            # A row that says its benchmark failed though the results file does not.
            "bench_row_error": ("BM_Stand_in/16 ERROR OCCURRED: 'begin refused'",
                                "a benchmark's error in its output: BM_Stand_in/16 ERROR OCCURRED"),
        }
        passing = {
            "bench_quiet": "",
            # Words that only hold "error", a count of none, the level's name as an argument
            # and a label, what the library says of its own build, a GStreamer warning, counts
            # of crashes, a benchmark of malloc, and a sanitizer's warning (the program goes on
            # with the allocation refused).
            "bench_words": "BM_ParseErrors/16 done\nretrying after 0 errors\nerror_rate=0.0\n"
                           "Error rate 0.0 % over 16 runs\nerror counts: none\n"
                           "BM_Log/level:ERROR:1        12 ns        12 ns   1000\n"
                           "a runtime error: none was raised\n"
                           "BM_Log/level:ERROR        12 ns        12 ns   1000 ERROR\n"
                           "***WARNING*** Library was built as DEBUG. Timings may be affected.\n"
                           "Segmentation faults caught: 0\nruns aborted: 0\nBM_Malloc/64        40 ns        40 ns   1000\n"
                           "==4248==WARNING: AddressSanitizer failed to allocate 0x10000 bytes\n"
                           + _GST_ERROR.replace("ERROR ", "WARN  "),
        }
        status, stderr = run_check({**{name: out for name, (out, _) in failing.items()}, **passing})
        self.assertEqual(status, 1, stderr)
        for name, (_, said) in failing.items():
            with self.subTest(name=name):
                self.assertRegex(stderr, rf"-- {name} \(\d+ s\): FAILED, exit 0, 1 benchmark\(s\)\n +{re.escape(said)}")
        for name in passing:
            with self.subTest(name=name):
                self.assertRegex(stderr, rf"-- {name} \(\d+ s\): passed, 1 benchmark\(s\)")

    def test_a_summary_that_fails_fails_its_program(self):
        # Results the summary cannot read (an array where an object belongs) end it with an
        # exception: what it could not read is not known to have passed.
        status, stderr = run_check({"bench_unread": "", "bench_quiet": ""}, {"bench_unread": '["BM_Stand_in"]'})
        self.assertEqual(status, 1, stderr)
        self.assertRegex(stderr, r"-- bench_unread \(\d+ s\): FAILED, exit 0, its summary failed \(status 1\):\n"
                                 r"(?: +.*\n)*? +AttributeError: 'list' object has no attribute 'get'\n")
        self.assertRegex(stderr, r"-- bench_quiet \(\d+ s\): passed, 1 benchmark\(s\)")

    def test_programs_that_say_nothing_of_a_failure_pass(self):
        status, stderr = run_check({"bench_quiet": "", "bench_words": "BM_ParseErrors/16 done"})
        self.assertEqual(status, 0, stderr)
        self.assertIn("== every benchmark ran without an error", stderr)

    def test_a_program_that_reads_its_input_takes_nothing_of_the_list(self):
        # The first of three reads its input to its end, as a helper waiting for a line may.
        programs = ("bench_reads", "bench_second", "bench_third")
        status, stderr = run_check({name: "" for name in programs}, runs={"bench_reads": "cat"})
        self.assertEqual(status, 0, stderr)
        for name in programs:
            with self.subTest(name=name):
                self.assertRegex(stderr, rf"-- {name} \(\d+ s\): passed, 1 benchmark\(s\)")
        self.assertIn("== every benchmark ran without an error", stderr)

    def test_a_real_benchmark_program(self):
        # Its benchmark's argument and label are named ERROR, and it passes.
        status, stderr = run_real_check("")
        self.assertEqual(status, 0, stderr)
        self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): passed, 1 benchmark\(s\)")
        # Stopped by SkipWithError, it fails with the benchmark's name and its reason.
        status, stderr = run_real_check("skip")
        self.assertEqual(status, 1, stderr)
        self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): FAILED, exit 0, 1 benchmark\(s\)\n"
                                 r" +BM_Level/ERROR:1: the fixture agent did not start\n")
        # A Python helper that failed on the way, while the benchmark measured.
        status, stderr = run_real_check("helper")
        self.assertEqual(status, 1, stderr)
        self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): FAILED, exit 0, 1 benchmark\(s\)\n"
                                 r" +a traceback in its output: ValueError: no such room\n")
        # A helper that crashed, as the shell that ran it says it (after the helper's output that
        # ended mid-line, too), and one glibc stopped.
        for mode, said in (("crash", "a crash in its output: Segmentation fault"),
                           ("crash_mid_line", "a crash in its output: Workspace trace pid=1Segmentation fault"),
                           ("heap", "a glibc fatal error in its output: ")):
            with self.subTest(mode=mode):
                status, stderr = run_real_check(mode)
                self.assertEqual(status, 1, stderr)
                self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): FAILED, exit 0, 1 benchmark\(s\)\n +" + re.escape(said))

    @unittest.skipUnless(os.environ.get("CHECK_BENCHMARKS_HARNESS_FIXTURE_PROGRAM"),
                         "the window harness is built only where the window is")
    def test_a_benchmark_of_the_window_harness(self):
        # Its stand-in program exits 0, and it passes.
        status, stderr = run_real_check("", "CHECK_BENCHMARKS_HARNESS_FIXTURE_PROGRAM")
        self.assertEqual(status, 0, stderr)
        self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): passed, 1 benchmark\(s\)")
        # A stand-in that crashed at its end, one that exited with an error, and one whose
        # child, its output piped, left a sanitizer's report fail it by what the harness said,
        # and by its exit status.
        for mode, said in (("crash", r"was ended by signal 11 \(Segmentation fault\), where the benchmark expected"),
                           ("status", r"exited with status 1, where the benchmark expected that it exited with status 0"),
                           ("report", r"process \d+ of its run left a sanitizer's report in ")):
            with self.subTest(mode=mode):
                status, stderr = run_real_check(mode, "CHECK_BENCHMARKS_HARNESS_FIXTURE_PROGRAM")
                self.assertEqual(status, 1, stderr)
                self.assertRegex(stderr, r"-- bench_fixture \(\d+ s\): FAILED, exit 1, 1 benchmark\(s\)\n"
                                         r" +a started program that failed in its output: The program /bin/sh -c "
                                         r"\(pid \d+\) " + said)


if __name__ == "__main__":
    sys.exit(unittest.main())
