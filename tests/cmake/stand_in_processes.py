"""What the script tests' stand-ins share: a shell function that starts a process that never
ends by itself and records it, and how a test reads such a record, asks whether the process
still runs and ends it (by pid and start time, so that a pid passed on to another process is
left alone)."""
import os
import signal
import textwrap
import time

# What a stand-in runs to start a process that never ends by itself: it writes the process's
# pid and start time (the 22nd field of its stat) to $STUB_DIR/NAME, which names it alone
# (its pid may pass to another process once it has ended), and waits for it.
START = textwrap.dedent("""\
    start() {
      sleep 600 &
      stat=$(cat /proc/$!/stat)
      echo "$! $(echo "${stat##*) }" | cut -d' ' -f20)" >"$STUB_DIR/$1.new"
      mv "$STUB_DIR/$1.new" "$STUB_DIR/$1"
      wait
    }
    """)


def read_process(stub, name):
    """(pid, start time) of the process a stand-in recorded in NAME, or None."""
    try:
        with open(os.path.join(stub, name)) as f:
            pid, start = f.read().split()
            return int(pid), int(start)
    except (OSError, ValueError):
        return None


def stat_of(pid):
    """(state, start time) of process PID as /proc shows it, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(") ", 1)[-1].split()
        return fields[0], int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


def alive(process):
    """Whether PROCESS, (pid, start time), still runs: a process of that pid started then that
    has not ended (an ended one stays in /proc until it is reaped, as a zombie)."""
    pid, start = process
    stat = stat_of(pid)
    return stat is not None and stat[0] != "Z" and stat[1] == start


def end(process):
    """Sends SIGKILL to PROCESS, (pid, start time), if it still runs, held through a pidfd so
    that its pid cannot pass to another process between the check and the signal."""
    try:
        pidfd = os.pidfd_open(process[0])
    except OSError:
        return
    try:
        if alive(process):
            signal.pidfd_send_signal(pidfd, signal.SIGKILL)
    except OSError:
        pass
    finally:
        os.close(pidfd)


def ended(processes, seconds):
    """Whether every one of PROCESSES has ended within SECONDS (0: now)."""
    deadline = time.monotonic() + seconds
    while any(alive(process) for process in processes):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def signals_at_their_defaults():
    """Run in the script's process before its exec: the signals the tests send are at their
    defaults there, however this test was started. A shell that starts a command in the
    background (`cmd &` without job control) has it ignore SIGINT, which this test would pass
    on, and bash cannot trap a signal ignored when it started."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)
