#!/usr/bin/env python3
"""The test script (scripts/test) on a tree whose build, tests and checks are stand-ins: how
it reports the sanitizer build, which compiles in the background, beside the test phases'
own outcomes."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

_SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# The stand-in build: the sanitizer tree's fails at once, compiles until it is stopped, or
# passes, as STUB_ASAN says; the main tree's is made at once.
_BUILD = textwrap.dedent("""\
    #!/bin/sh
    case "$1" in
      *build-asan)
        echo "the sanitizer tree's compile"
        case "$STUB_ASAN" in
          fail) echo "src/text/words.cpp:3:1: error: no type named 'Words'"; exit 1 ;;
          compiling) echo $$ >"$STUB_DIR/asan.pid"; exec sleep 600 ;;
        esac ;;
    esac
    mkdir -p "$1"
    """)

# The stand-in ctest: a listing counts one test; a run records its label and passes unless
# STUB_<PHASE> says fail. While the window tests run, it waits (at most 30 s) for the script
# to have said the sanitizer build's end, when that build ends by itself.
_CTEST = textwrap.dedent("""\
    #!/bin/sh
    for arg; do [ "$arg" != -N ] || { echo "Total Tests: 1"; exit 0; }; done
    case "$*" in
      *build-asan*) phase=sanitizer ;;
      *"-L gui"*) phase=window ;;
      *) phase=headless ;;
    esac
    echo "$phase" >>"$STUB_DIR/ran"
    if [ "$phase" = window ] && [ "$STUB_ASAN" != compiling ]; then
      tries=0
      until grep -q -e '-- sanitizer build done' -e '-- sanitizer build FAILED' "$STUB_DIR/stderr"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || { echo "not said" >>"$STUB_DIR/ran"; break; }
        sleep 0.1
      done
    fi
    eval "outcome=\\${STUB_$(echo "$phase" | tr a-z A-Z):-pass}"
    [ "$outcome" = pass ]
    """)


def run_script(asan, headless="pass", window="pass"):
    """(exit status, standard error, phases run, the sanitizer build's stand-in still
    running) of scripts/test on the stand-in tree."""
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
                    os.path.join(bin_dir, "gst-inspect-1.0"): "#!/bin/sh\n"}
        for path, text in programs.items():
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], CI="", KESTRANE_JOBS="2",
                   STUB_DIR=stub, STUB_ASAN=asan, STUB_HEADLESS=headless, STUB_WINDOW=window)
        with open(os.path.join(stub, "stderr"), "w") as err:
            status = subprocess.run([os.path.join(tree, "scripts", "test")], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, env=env, timeout=120).returncode
        with open(os.path.join(stub, "stderr")) as f:
            stderr = f.read()
        ran = open(os.path.join(stub, "ran")).read().split() if os.path.exists(os.path.join(stub, "ran")) else []
        still_compiling = False
        pid_file = os.path.join(stub, "asan.pid")
        if os.path.exists(pid_file):
            pid = int(open(pid_file).read())
            # Stopped with its process group when the script ended; its end may come a moment later.
            deadline = time.monotonic() + 30
            while alive(pid) and time.monotonic() < deadline:
                time.sleep(0.02)
            still_compiling = alive(pid)
        return status, stderr, ran, still_compiling


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


class TestScript(unittest.TestCase):
    def test_the_last_line_names_every_failure(self):
        cases = [
            # (the sanitizer build, the headless tests, the window tests): exit status, last
            # line, phases run
            (("fail", "pass", "fail"), False, "== FAILED: sanitizer build, window tests (Xvfb)", ["headless", "window"]),
            (("fail", "pass", "pass"), False, "== FAILED: sanitizer build", ["headless", "window"]),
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
                self.assertFalse(still_compiling, "the sanitizer build went on after the script ended")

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
