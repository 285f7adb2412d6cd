#!/usr/bin/env python3
"""The test script (scripts/test) on a tree whose build, tests and checks are stand-ins: how
it reports the sanitizer build, which compiles in the background, beside the test phases'
own outcomes, what it says when a signal stops it, and that no build or test outlives it."""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

_SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# The stand-in build: the sanitizer tree's fails at once, compiles until it is stopped, or
# passes, as STUB_ASAN says; the main tree's is made at once. While it compiles, its compiler
# is a child of its own, as a real build's are, whose pid it writes.
_BUILD = textwrap.dedent("""\
    #!/bin/sh
    case "$1" in
      *build-asan)
        echo "the sanitizer tree's compile"
        case "$STUB_ASAN" in
          fail) echo "src/text/words.cpp:3:1: error: no type named 'Words'"; exit 1 ;;
          compiling) sleep 600 & echo $! >"$STUB_DIR/asan.pid"; wait; exit 1 ;;
        esac ;;
    esac
    mkdir -p "$1"
    """)

# A stand-in sed (the script's report of a failed sanitizer build passes the log's end through
# it) that takes a second before it passes its input on, as a loaded machine may: the script
# ends meanwhile when a test phase failed.
_SED = textwrap.dedent("""\
    #!/bin/sh
    sleep 1
    exec %s "$@"
    """) % shutil.which("sed")

# The stand-in ctest: a listing counts one test; a run records its label and passes unless
# STUB_<PHASE> says fail, or runs a test program that never ends (whose pid it writes) when
# it says hang. While the sanitizer build compiles, the headless tests begin once its
# compiler's pid is written (at most 30 s), so the script cannot end it before; when that
# build fails, they end once the script has begun to say so; while the window tests run,
# they wait (at most 30 s) for the script to have said the sanitizer build's end, when that
# build ends by itself.
_CTEST = textwrap.dedent("""\
    #!/bin/sh
    for arg; do [ "$arg" != -N ] || { echo "Total Tests: 1"; exit 0; }; done
    case "$*" in
      *build-asan*) phase=sanitizer ;;
      *"-L gui"*) phase=window ;;
      *) phase=headless ;;
    esac
    echo "$phase" >>"$STUB_DIR/ran"
    wait_for() {
      tries=0
      until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "$2" >>"$STUB_DIR/ran"; break; }
        sleep 0.1
      done
    }
    if [ "$phase" = headless ] && [ "$STUB_ASAN" = compiling ]; then
      wait_for '[ -s "$STUB_DIR/asan.pid" ]' "no compiler"
    fi
    if [ "$phase" = headless ] && [ "$STUB_ASAN" = fail ]; then
      wait_for "grep -q -e '-- sanitizer build FAILED' '$STUB_DIR/stderr'" "not begun"
    fi
    if [ "$phase" = window ] && [ "$STUB_ASAN" != compiling ]; then
      wait_for "grep -q -e '-- sanitizer build done' -e '-- sanitizer build FAILED' '$STUB_DIR/stderr'" "not said"
    fi
    eval "outcome=\\${STUB_$(echo "$phase" | tr a-z A-Z):-pass}"
    if [ "$outcome" = hang ]; then
      sleep 600 & echo $! >"$STUB_DIR/$phase.pid"
      wait
    fi
    [ "$outcome" = pass ]
    """)


@contextlib.contextmanager
def stand_in_tree(asan, headless, window):
    """(the script, its environment, the folder of the stand-ins' records) of scripts/test on
    a tree whose build, tests and checks are stand-ins."""
    with tempfile.TemporaryDirectory() as stub:
        tree = os.path.join(stub, "tree")
        bin_dir = os.path.join(stub, "bin")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(bin_dir)
        for name in ("test", "test-trees"):
            shutil.copy(os.path.join(_SCRIPTS, name), os.path.join(tree, "scripts", name))
        programs = {os.path.join(tree, "scripts", "build"): _BUILD,
                    os.path.join(tree, "scripts", "install-deps"): "#!/bin/sh\n",
                    os.path.join(tree, "scripts", "check-trees"): "#!/bin/sh\n",
                    os.path.join(bin_dir, "ctest"): _CTEST,
                    os.path.join(bin_dir, "sed"): _SED,
                    os.path.join(bin_dir, "gst-inspect-1.0"): "#!/bin/sh\n"}
        for path, text in programs.items():
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], CI="", KESTRANE_JOBS="2",
                   STUB_DIR=stub, STUB_ASAN=asan, STUB_HEADLESS=headless, STUB_WINDOW=window)
        try:
            yield os.path.join(tree, "scripts", "test"), env, stub
        finally:
            # A stand-in left running by a failed check is ended here (by its pid).
            for name in ("asan.pid", "headless.pid", "window.pid"):
                pid = read_pid(stub, name)
                if pid and alive(pid):
                    os.kill(pid, signal.SIGKILL)


def read_pid(stub, name):
    path = os.path.join(stub, name)
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def ran_phases(stub):
    try:
        with open(os.path.join(stub, "ran")) as f:
            return f.read().split()
    except OSError:
        return []


def run_script(asan, headless="pass", window="pass"):
    """(exit status, standard error, phases run, the sanitizer build's stand-in compiler still
    running) of scripts/test on the stand-in tree."""
    with stand_in_tree(asan, headless, window) as (script, env, stub):
        with open(os.path.join(stub, "stderr"), "w") as err:
            status = subprocess.run([script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                    env=env, timeout=120).returncode
        with open(os.path.join(stub, "stderr")) as f:
            stderr = f.read()
        still_compiling = False
        pid = read_pid(stub, "asan.pid")
        if asan == "compiling":
            if pid is None:
                raise AssertionError("the stand-in compiler wrote no pid:\n" + stderr)
            # Ended with its process group before the script's last line.
            still_compiling = alive(pid)
        return status, stderr, ran_phases(stub), still_compiling


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def ended(pids, seconds):
    """Whether every process of PIDS has ended within SECONDS (0: now)."""
    deadline = time.monotonic() + seconds
    while any(alive(pid) for pid in pids):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


class TestScript(unittest.TestCase):
    def test_the_last_line_names_every_failure(self):
        cases = [
            # (the sanitizer build, the headless tests, the window tests): exit status, last
            # line, phases run
            (("fail", "pass", "fail"), False, "== FAILED: sanitizer build, window tests (Xvfb)", ["headless", "window"]),
            (("fail", "pass", "pass"), False, "== FAILED: sanitizer build", ["headless", "window"]),
            (("fail", "fail", "pass"), False, "== FAILED: sanitizer build, unit and integration tests", ["headless"]),
            (("compiling", "fail", "pass"), False,
             "== FAILED: unit and integration tests (the sanitizer build was stopped unfinished)", ["headless"]),
            (("pass", "pass", "fail"), False, "== FAILED: window tests (Xvfb)", ["headless", "window"]),
            (("pass", "pass", "pass"), True, "== all tests passed", ["headless", "window", "sanitizer"]),
        ]
        for (asan, headless, window), passes, last, ran in cases:
            with self.subTest(asan=asan, headless=headless, window=window):
                status, stderr, phases, still_compiling = run_script(asan, headless, window)
                self.assertEqual(status == 0, passes, stderr)
                lines = stderr.splitlines()
                self.assertEqual(lines[-1], last, stderr)
                self.assertEqual(phases, ran, stderr)  # no "not said": its end came in time
                if asan == "fail":
                    # Said whole before the last line.
                    said = "     src/text/words.cpp:3:1: error: no type named 'Words'\n"
                    self.assertIn(said, stderr)
                    self.assertLess(stderr.index(said), stderr.rindex(last), stderr)
                self.assertFalse(still_compiling, "the sanitizer build went on after the script ended")

    def test_a_run_stopped_by_a_signal_says_where_and_leaves_nothing_running(self):
        stopped = " (the sanitizer build was stopped unfinished)"
        cases = [
            # (the signal, sent to the script alone or to its process group, the phase that
            # runs when it comes): exit status, last line (none after a SIGKILL)
            ((signal.SIGTERM, "script", "headless"), 128 + signal.SIGTERM,
             "== FAILED: unit and integration tests, stopped by SIGTERM" + stopped),
            ((signal.SIGINT, "group", "window"), 128 + signal.SIGINT,
             "== FAILED: window tests (Xvfb), stopped by SIGINT" + stopped),
            ((signal.SIGHUP, "script", "headless"), 128 + signal.SIGHUP,
             "== FAILED: unit and integration tests, stopped by SIGHUP" + stopped),
            ((signal.SIGKILL, "group", "headless"), -signal.SIGKILL, None),
        ]
        for (sig, to, phase), status, last in cases:
            with self.subTest(signal=sig.name, to=to, phase=phase):
                outcomes = {"headless": "pass", "window": "pass", phase: "hang"}
                with stand_in_tree("compiling", outcomes["headless"], outcomes["window"]) as (script, env, stub):
                    # In a session of its own, so that its group holds none of this test's processes.
                    with subprocess.Popen([script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, env=env, text=True, start_new_session=True) as run:
                        deadline = time.monotonic() + 30
                        while not (read_pid(stub, "asan.pid") and read_pid(stub, phase + ".pid")):
                            self.assertIsNone(run.poll(), "the script ended before its phase ran")
                            self.assertLess(time.monotonic(), deadline, "the phase did not start within 30 s")
                            time.sleep(0.02)
                        if to == "group":
                            os.killpg(run.pid, sig)
                        else:
                            run.send_signal(sig)
                        try:
                            run.wait(timeout=60)
                        except subprocess.TimeoutExpired:
                            self.fail("the script went on 60 s after the signal")
                        children = [read_pid(stub, "asan.pid"), read_pid(stub, phase + ".pid")]
                        # Ended by the script before its last line, or by their watchdog once
                        # the script was killed outright.
                        self.assertTrue(ended(children, 0 if last else 30),
                                        "a child went on after the script ended" if last else
                                        "a child went on 30 s after the script was killed")
                        try:
                            # Its standard error ends only when nothing holds it open.
                            _, stderr = run.communicate(timeout=30)
                        except subprocess.TimeoutExpired:
                            self.fail("the script's standard error was held open 30 s after it ended")
                    self.assertEqual(run.returncode, status, stderr)
                    if last:
                        self.assertEqual(stderr.splitlines()[-1], last, stderr)

    def test_a_failed_sanitizer_build_is_said_while_the_tests_still_run(self):
        status, stderr, ran, _ = run_script("fail")
        self.assertNotEqual(status, 0, stderr)
        self.assertNotIn("not said", ran, stderr)
        # With the end of its log, before the window tests ended.
        said = stderr.index("-- sanitizer build FAILED (")
        self.assertIn("     src/text/words.cpp:3:1: error: no type named 'Words'", stderr[said:])
        self.assertLess(said, stderr.index("== FAILED: sanitizer build"))


if __name__ == "__main__":
    sys.exit(unittest.main())
