#!/usr/bin/env python3
"""scripts/test-window-asan on stand-ins for its build and for ctest: its last line says what
failed, or that all passed, and its exit status agrees; a run stopped by a signal names the
step it stopped in, exits with the signal's status and leaves none of its steps running."""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest

from stand_in_processes import START, end, ended, read_process, signals_at_their_defaults

_SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# The stand-in build fails when STUB_BUILD says so, or compiles until it is stopped (its
# compiler a child of its own, which it records) when it says hang; the stand-in ctest passes
# the label's run unless STUB_<LABEL> says fail, and prints ctest's last line either way, or
# runs a test program that never ends (which it records) when it says hang.
_BUILD = "#!/bin/sh\n" + START + textwrap.dedent("""\
    [ "$STUB_BUILD" != fail ] || { echo "FAILED: src/app/app.cpp.o"; exit 1; }
    [ "$STUB_BUILD" != hang ] || { start build.pid; exit 1; }
    mkdir -p "$1"
    """)
_CTEST = "#!/bin/sh\n" + START + textwrap.dedent("""\
    while [ $# -gt 0 ]; do [ "$1" = -L ] && label=$2; shift; done
    if [ "$label" = unit ]; then outcome=$STUB_UNIT; else outcome=$STUB_GUI; fi
    [ "$outcome" != hang ] || start "$label.pid"
    if [ "$outcome" = fail ]; then echo "50% tests passed, 1 tests failed out of 2"; exit 8; fi
    echo "100% tests passed, 0 tests failed out of 2"
    """)

# The processes the stand-ins record, by the step that runs them.
_RECORDS = {"build": "build.pid", "unit": "unit.pid", "gui": "gui.pid"}


@contextlib.contextmanager
def stand_in_tree(**stubs):
    """(the script, its environment, the folder of the stand-ins' records) of
    scripts/test-window-asan on a tree whose build and ctest are stand-ins, each doing what
    STUBS says (build=, unit=, gui=: pass, fail or hang)."""
    with tempfile.TemporaryDirectory() as stub:
        scripts = os.path.join(stub, "tree", "scripts")
        bin_dir = os.path.join(stub, "bin")
        os.makedirs(scripts)
        os.makedirs(bin_dir)
        for name in ("test-window-asan", "child-groups"):
            shutil.copy(os.path.join(_SCRIPTS, name), scripts)
        for path, text in ((os.path.join(scripts, "build"), _BUILD), (os.path.join(bin_dir, "ctest"), _CTEST),
                           (os.path.join(scripts, "test-trees"), "asan_window_tree_options=()\n")):
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KESTRANE_JOBS="1", STUB_DIR=stub)
        env.update({"STUB_" + name.upper(): value for name, value in stubs.items()})
        try:
            yield os.path.join(scripts, "test-window-asan"), env, stub
        finally:
            # A stand-in left running by a failed check is ended here: the process it
            # recorded, if that is still the one running under its pid.
            for name in _RECORDS.values():
                process = read_process(stub, name)
                if process:
                    end(process)


class WindowAsanScriptTest(unittest.TestCase):
    def run_script(self, **stubs):
        with stand_in_tree(**stubs) as (script, env, _):
            run = subprocess.run([script], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, timeout=60)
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

    def test_a_run_stopped_by_a_signal_names_its_step_and_leaves_nothing_running(self):
        cases = [
            # (the signal, sent to the script alone or to its process group as a terminal's
            # ^C is, the step that runs when it comes, what the steps before it did): exit
            # status, last line (none after a SIGKILL)
            ((signal.SIGINT, "group", "build", {}), 128 + signal.SIGINT, "== FAILED: build, stopped by SIGINT"),
            ((signal.SIGINT, "group", "unit", {}), 128 + signal.SIGINT, "== FAILED: unit tests, stopped by SIGINT"),
            ((signal.SIGINT, "group", "gui", {}), 128 + signal.SIGINT, "== FAILED: window tests, stopped by SIGINT"),
            ((signal.SIGTERM, "script", "build", {}), 128 + signal.SIGTERM, "== FAILED: build, stopped by SIGTERM"),
            ((signal.SIGTERM, "script", "unit", {}), 128 + signal.SIGTERM,
             "== FAILED: unit tests, stopped by SIGTERM"),
            ((signal.SIGTERM, "script", "gui", {"unit": "fail"}), 128 + signal.SIGTERM,
             "== FAILED: unit tests, window tests, stopped by SIGTERM"),
            ((signal.SIGHUP, "script", "gui", {}), 128 + signal.SIGHUP, "== FAILED: window tests, stopped by SIGHUP"),
            # Killed outright: the step's watchdog ends it.
            ((signal.SIGKILL, "group", "unit", {}), -signal.SIGKILL, None),
        ]
        for (sig, to, step, before), status, last in cases:
            with self.subTest(signal=sig.name, to=to, step=step, before=before):
                with contextlib.ExitStack() as stack:
                    script, env, stub = stack.enter_context(stand_in_tree(**{**before, step: "hang"}))
                    # In a session of its own, so that its group holds none of this test's processes.
                    run = stack.enter_context(subprocess.Popen(
                        [script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                        env=env, text=True, start_new_session=True, preexec_fn=signals_at_their_defaults))
                    # A script a failed check left running is ended (its step's watchdog then
                    # ends the step) rather than waited for.
                    stack.callback(lambda: run.poll() is None and run.kill())
                    deadline = time.monotonic() + 30
                    while read_process(stub, _RECORDS[step]) is None:
                        if run.poll() is not None:
                            self.fail("the script ended before its step ran:\n" + run.stdout.read())
                        self.assertLess(time.monotonic(), deadline, "the step did not start within 30 s")
                        time.sleep(0.02)
                    child = read_process(stub, _RECORDS[step])
                    if to == "group":
                        os.killpg(run.pid, sig)
                    else:
                        run.send_signal(sig)
                    try:
                        # Its output ends only when nothing holds it open.
                        said, _ = run.communicate(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail("the script went on 60 s after the signal")
                    killed = sig == signal.SIGKILL
                    self.assertTrue(ended([child], 30 if killed else 0),
                                    "the step went on 30 s after the script was killed" if killed else
                                    "the step went on after the script ended")
                    self.assertEqual(run.returncode, status, said)
                    if last:
                        self.assertEqual(said.rstrip("\n").split("\n")[-1], last, said)


if __name__ == "__main__":
    unittest.main()
