#!/usr/bin/env python3
"""The test script (scripts/test) on a tree whose install, build, tests and checks are
stand-ins: how it reports the sanitizer build, which compiles in the background, beside the
test phases' own outcomes, what it says when a signal stops it, and that no install, build or
test outlives it."""
import contextlib
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from stand_in_processes import START, alive, end, ended, read_process, signals_at_their_defaults, stat_of

_SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# The stand-in install: asked whether it needs root, it says what STUB_NEEDS_ROOT says;
# otherwise it records that it ran and passes at once, or installs until it is stopped when
# STUB_INSTALL says hang, as npm's downloads on a first run may take minutes.
_INSTALL = "#!/bin/sh\n" + START + textwrap.dedent("""\
    if [ "$1" = --needs-root ]; then [ "$STUB_NEEDS_ROOT" = yes ]; exit; fi
    echo install >>"$STUB_DIR/ran"
    [ "$STUB_INSTALL" != hang ] || start install.pid
    """)

# A stand-in sudo: it records its arguments and its process group.
_SUDO = textwrap.dedent("""\
    #!/bin/sh
    echo "sudo $* in group $(($(ps -o pgid= -p $$)))" >>"$STUB_DIR/ran"
    """)

# The stand-in build: the sanitizer tree's fails at once, compiles until it is stopped, or
# passes, as STUB_ASAN says; the main tree's is made at once. While it compiles, its compiler
# is a child of its own, as a real build's are, which it records.
_BUILD = "#!/bin/sh\n" + START + textwrap.dedent("""\
    case "$1" in
      *build-asan)
        echo "the sanitizer tree's compile"
        case "$STUB_ASAN" in
          fail) echo "src/text/words.cpp:3:1: error: no type named 'Words'"; exit 1 ;;
          compiling) start asan.pid; exit 1 ;;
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
# STUB_<PHASE> says fail, or runs a test program that never ends (which it records) when it
# says hang. While the sanitizer build compiles, the headless tests begin once its
# compiler's pid is written, so the script cannot end it before; when that build fails, they
# end once the script has begun to say so; while the window tests run, they wait for the
# script to have said the sanitizer build's end, when that build ends by itself. What the
# script said is read from $STUB_DIR/stderr (run_stand_in). A wait gives up after 30 s: it
# writes what it waited for to $STUB_DIR/ran-out, which fails the row (stand_in_tree), and
# fails its phase.
_CTEST = "#!/bin/sh\n" + START + textwrap.dedent("""\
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
        if [ "$tries" -ge 300 ]; then
          echo "the $phase tests' stand-in waited 30 s for $2" >>"$STUB_DIR/ran-out"
          exit 1
        fi
        sleep 0.1
      done
    }
    if [ "$phase" = headless ] && [ "$STUB_ASAN" = compiling ]; then
      wait_for '[ -s "$STUB_DIR/asan.pid" ]' "the sanitizer build's compiler to start"
    fi
    if [ "$phase" = headless ] && [ "$STUB_ASAN" = fail ]; then
      wait_for "grep -q -e '-- sanitizer build FAILED' '$STUB_DIR/stderr' 2>/dev/null" \\
        "the script to begin saying that the sanitizer build failed"
    fi
    if [ "$phase" = window ] && [ "$STUB_ASAN" != compiling ]; then
      wait_for "grep -q -e '-- sanitizer build done' -e '-- sanitizer build FAILED' '$STUB_DIR/stderr' 2>/dev/null" \\
        "the script to say the sanitizer build's end"
    fi
    eval "outcome=\\${STUB_$(echo "$phase" | tr a-z A-Z):-pass}"
    [ "$outcome" != hang ] || start "$phase.pid"
    [ "$outcome" = pass ]
    """)


@contextlib.contextmanager
def stand_in_tree(asan, headless, window, install="pass", needs_root="no"):
    """(the script, its environment, the folder of the stand-ins' records) of scripts/test on
    a tree whose install, build, tests and checks are stand-ins."""
    with tempfile.TemporaryDirectory() as stub:
        tree = os.path.join(stub, "tree")
        bin_dir = os.path.join(stub, "bin")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(bin_dir)
        for name in ("test", "test-trees", "child-groups"):
            shutil.copy(os.path.join(_SCRIPTS, name), os.path.join(tree, "scripts", name))
        programs = {os.path.join(tree, "scripts", "build"): _BUILD,
                    os.path.join(tree, "scripts", "install-deps"): _INSTALL,
                    os.path.join(tree, "scripts", "check-trees"): "#!/bin/sh\n",
                    os.path.join(tree, "scripts", "check-sources-alone"): "#!/bin/sh\n",
                    os.path.join(bin_dir, "ctest"): _CTEST,
                    os.path.join(bin_dir, "sed"): _SED,
                    os.path.join(bin_dir, "sudo"): _SUDO,
                    os.path.join(bin_dir, "gst-inspect-1.0"): "#!/bin/sh\n"}
        for path, text in programs.items():
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], CI="", KESTRANE_JOBS="2",
                   STUB_DIR=stub, STUB_ASAN=asan, STUB_HEADLESS=headless, STUB_WINDOW=window,
                   STUB_INSTALL=install, STUB_NEEDS_ROOT=needs_root)
        try:
            try:
                yield os.path.join(tree, "scripts", "test"), env, stub
            except BaseException as failure:
                # A wait that ran out is the cause of what failed after it.
                ran_out(stub, failure)
                raise
            ran_out(stub)
        finally:
            # A stand-in left running by a failed check is ended here: the process it
            # recorded, if that is still the one running under its pid.
            for name in _RECORDS:
                process = read_process(stub, name)
                if process:
                    end(process)


# The processes the stand-ins record.
_RECORDS = ("install.pid", "asan.pid", "headless.pid", "window.pid")


def ran_out(stub, cause=None):
    """Fails, naming it, when a stand-in's wait ran out (what it waited for never came)."""
    try:
        with open(os.path.join(stub, "ran-out")) as f:
            said = f.read().strip()
    except FileNotFoundError:
        return
    raise AssertionError(said) from cause


def ran_phases(stub, lines=False):
    """What the stand-ins recorded of their runs, word by word (or LINES)."""
    try:
        with open(os.path.join(stub, "ran")) as f:
            text = f.read()
    except OSError:
        return []
    return text.splitlines() if lines else text.split()


def run_stand_in(script, env, stub, **options):
    """(the script's pid, its exit status, its standard error) of a run of SCRIPT to its end on
    the stand-in tree, its standard error written to $STUB_DIR/stderr, where the stand-ins read
    what it said; OPTIONS go to subprocess.Popen."""
    with open(os.path.join(stub, "stderr"), "w") as err:
        with subprocess.Popen([script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env,
                              **options) as run:
            try:
                status = run.wait(timeout=120)
            except subprocess.TimeoutExpired:
                run.kill()
                raise AssertionError("the script went on 120 s")
    with open(os.path.join(stub, "stderr")) as f:
        return run.pid, status, f.read()


def run_script(asan, headless="pass", window="pass"):
    """(exit status, standard error, phases run, the sanitizer build's stand-in compiler still
    running) of scripts/test on the stand-in tree."""
    with stand_in_tree(asan, headless, window) as (script, env, stub):
        _, status, stderr = run_stand_in(script, env, stub)
        still_compiling = False
        compiler = read_process(stub, "asan.pid")
        if asan == "compiling":
            if compiler is None:
                raise AssertionError("the stand-in compiler was not recorded:\n" + stderr)
            # Ended with its process group before the script's last line.
            still_compiling = alive(compiler)
        return status, stderr, ran_phases(stub), still_compiling


# A process that says "ready", then "alive" on each SIGUSR1, until it is killed.
_ANSWERS_USR1 = textwrap.dedent("""\
    import signal
    signal.signal(signal.SIGUSR1, lambda *_: print("alive", flush=True))
    print("ready", flush=True)
    while True:
        signal.pause()
    """)


def read_line(stream, seconds):
    """The next line of STREAM (unbuffered, so that what select sees is all there is), b"" at its
    end, or None when neither came within SECONDS."""
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else None


class TestScript(unittest.TestCase):
    def test_the_last_line_names_every_failure(self):
        cases = [
            # (the sanitizer build, the headless tests, the window tests): exit status, last
            # line, phases run
            (("fail", "pass", "fail"), False, "== FAILED: sanitizer build, window tests (Xvfb)",
             ["install", "headless", "window"]),
            (("fail", "pass", "pass"), False, "== FAILED: sanitizer build", ["install", "headless", "window"]),
            (("fail", "fail", "pass"), False, "== FAILED: sanitizer build, unit and integration tests",
             ["install", "headless"]),
            (("compiling", "fail", "pass"), False,
             "== FAILED: unit and integration tests (the sanitizer build was stopped unfinished)", ["install", "headless"]),
            (("pass", "pass", "fail"), False, "== FAILED: window tests (Xvfb)", ["install", "headless", "window"]),
            (("pass", "pass", "pass"), True, "== all tests passed", ["install", "headless", "window", "sanitizer"]),
        ]
        for (asan, headless, window), passes, last, ran in cases:
            with self.subTest(asan=asan, headless=headless, window=window):
                status, stderr, phases, still_compiling = run_script(asan, headless, window)
                self.assertEqual(status == 0, passes, stderr)
                lines = stderr.splitlines()
                self.assertEqual(lines[-1], last, stderr)
                self.assertEqual(phases, ran, stderr)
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
            # runs when it comes, where the script's standard error goes): exit status, last
            # line (none after a SIGKILL, nor where it cannot be written)
            ((signal.SIGTERM, "script", "install", "pipe"), 128 + signal.SIGTERM,
             "== FAILED: dependencies, stopped by SIGTERM"),
            ((signal.SIGTERM, "script", "headless", "pipe"), 128 + signal.SIGTERM,
             "== FAILED: unit and integration tests, stopped by SIGTERM" + stopped),
            ((signal.SIGINT, "group", "window", "pipe"), 128 + signal.SIGINT,
             "== FAILED: window tests (Xvfb), stopped by SIGINT" + stopped),
            ((signal.SIGHUP, "script", "headless", "pipe"), 128 + signal.SIGHUP,
             "== FAILED: unit and integration tests, stopped by SIGHUP" + stopped),
            # A closed terminal: its HUP comes, and every write to it fails from then on.
            ((signal.SIGHUP, "script", "headless", "closed terminal"), 128 + signal.SIGHUP, None),
            # A full disk, where every line the script writes fails from the start.
            ((signal.SIGTERM, "script", "window", "full disk"), 128 + signal.SIGTERM, None),
            ((signal.SIGKILL, "group", "headless", "pipe"), -signal.SIGKILL, None),
        ]
        for (sig, to, phase, err), status, last in cases:
            with self.subTest(signal=sig.name, to=to, phase=phase, stderr=err):
                outcomes = {"install": "pass", "headless": "pass", "window": "pass", phase: "hang"}
                # The processes that run when the signal comes: the phase's, and the sanitizer
                # build's compiler beside the tests.
                records = ["install.pid"] if phase == "install" else ["asan.pid", phase + ".pid"]
                with contextlib.ExitStack() as stack:
                    script, env, stub = stack.enter_context(
                        stand_in_tree("compiling", outcomes["headless"], outcomes["window"], install=outcomes["install"]))
                    terminal = None
                    if err == "pipe":
                        stderr = subprocess.PIPE
                    elif err == "full disk":
                        stderr = stack.enter_context(open("/dev/full", "w"))
                    else:
                        terminal, stderr = pty.openpty()
                    # In a session of its own, so that its group holds none of this test's processes.
                    run = stack.enter_context(subprocess.Popen(
                        [script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr, env=env,
                        text=True, start_new_session=True, preexec_fn=signals_at_their_defaults))
                    # A script a failed check left running is ended (its children's watchdogs
                    # then end them) rather than waited for: it is this test's child, not reaped.
                    stack.callback(lambda: run.poll() is None and run.kill())
                    if terminal is not None:
                        os.close(stderr)
                    deadline = time.monotonic() + 30
                    while not all(read_process(stub, name) for name in records):
                        self.assertIsNone(run.poll(), "the script ended before its phase ran")
                        self.assertLess(time.monotonic(), deadline, "the phase did not start within 30 s")
                        time.sleep(0.02)
                    children = [read_process(stub, name) for name in records]
                    if terminal is not None:
                        os.close(terminal)
                    if to == "group":
                        os.killpg(run.pid, sig)
                    else:
                        run.send_signal(sig)
                    try:
                        run.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail("the script went on 60 s after the signal")
                    # Ended by the script before its last line, or by their watchdog once the
                    # script was killed outright.
                    killed = sig == signal.SIGKILL
                    self.assertTrue(ended(children, 30 if killed else 0),
                                    "a child went on 30 s after the script was killed" if killed else
                                    "a child went on after the script ended")
                    said = ""
                    if err == "pipe":
                        try:
                            # Its standard error ends only when nothing holds it open.
                            _, said = run.communicate(timeout=30)
                        except subprocess.TimeoutExpired:
                            self.fail("the script's standard error was held open 30 s after it ended")
                    self.assertEqual(run.returncode, status, said)
                    if last:
                        self.assertEqual(said.splitlines()[-1], last, said)

    def test_an_install_that_needs_root_has_sudo_ask_on_the_terminal_first(self):
        # sudo asks in the script's own group (in a session of its own here, so its pid is the
        # group's), the one a terminal has in front, before the install runs in a group of its own.
        for needs_root in ("yes", "no"):
            with self.subTest(needs_root=needs_root):
                with stand_in_tree("pass", "pass", "pass", needs_root=needs_root) as (script, env, stub):
                    pid, status, stderr = run_stand_in(script, env, stub, start_new_session=True)
                    ran = ran_phases(stub, lines=True)
                self.assertEqual(status, 0, stderr)
                first = [f"sudo -v in group {pid}", "install"] if needs_root == "yes" else ["install"]
                self.assertEqual(ran, first + ["headless", "window", "sanitizer"], stderr)

    def test_a_stand_ins_record_ends_only_the_process_it_names(self):
        # A record of a process that has ended may name a pid that another process has now:
        # the stand-ins' records are ended by pid and start time, so that one is left alone.
        # A killed process may still show as running until it is scheduled, so whether it was
        # killed is asked of it: it answers SIGUSR1 on its output, which a SIGKILL sent before
        # ends first (a signal sent to a process already ending is dropped).
        with subprocess.Popen([sys.executable, "-c", _ANSWERS_USR1], stdout=subprocess.PIPE, bufsize=0) as other:
            try:
                self.assertEqual(read_line(other.stdout, 30), b"ready\n", "the process did not start within 30 s")
                start = stat_of(other.pid)[1]
                for recorded, left_running in ((start - 1, True), (start, False)):
                    with self.subTest(recorded_start=recorded):
                        with stand_in_tree("pass", "pass", "pass") as (_, _, stub):
                            with open(os.path.join(stub, "asan.pid"), "w") as f:
                                f.write(f"{other.pid} {recorded}\n")
                        other.send_signal(signal.SIGUSR1)
                        answer = read_line(other.stdout, 30)
                        self.assertIsNotNone(answer, "the process neither answered nor ended within 30 s")
                        self.assertEqual(answer == b"alive\n", left_running, answer)
                        if not left_running:
                            self.assertTrue(ended([(other.pid, start)], 30), "the killed process went on 30 s")
            finally:
                other.kill()

    def test_a_failed_sanitizer_build_is_said_while_the_tests_still_run(self):
        status, stderr, ran, _ = run_script("fail")
        self.assertNotEqual(status, 0, stderr)
        # With the end of its log, before the window tests ended.
        said = stderr.index("-- sanitizer build FAILED (")
        self.assertIn("     src/text/words.cpp:3:1: error: no type named 'Words'", stderr[said:])
        self.assertLess(said, stderr.index("== FAILED: sanitizer build"))


if __name__ == "__main__":
    sys.exit(unittest.main())
