#!/usr/bin/env python3
"""The CPU share of the Linux key wait: the program at a pseudo-terminal of
its own, its answer 0 from a file, left in its key wait for SECONDS; the
process's CPU time over that window read from /proc (stat: clock ticks;
schedstat of every thread: nanoseconds), and the times its threads woke.

    python3 bench/key_wait_linux.py [PROGRAM] [SECONDS]

PROGRAM defaults to the bench preset's build, SECONDS to 10."""
import os
import pty
import select
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def threads(pid):
    return os.listdir(f"/proc/{pid}/task")


def run_ns(pid):
    """Time on a processor, summed over the threads, in nanoseconds."""
    total = 0
    for t in threads(pid):
        with open(f"/proc/{pid}/task/{t}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def wakes(pid):
    """Voluntary context switches, summed over the threads: each a wake."""
    total = 0
    for t in threads(pid):
        with open(f"/proc/{pid}/task/{t}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench", "src", "wrap16")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    with tempfile.NamedTemporaryFile("w", dir=os.environ.get("TMPDIR"), suffix=".answers") as answers:
        answers.write("0\n")
        answers.flush()
        pid, master = pty.fork()
        if pid == 0:
            fd = os.open(answers.name, os.O_RDONLY)
            os.dup2(fd, 0)
            os.execv(program, [program])
        screen = b""
        while b"Apasa orice tasta" not in screen:
            select.select([master], [], [], 5)
            screen += os.read(master, 4096)
        # The wait has begun once the terminal is out of canonical mode.
        while termios.tcgetattr(master)[3] & termios.ICANON:
            time.sleep(0.001)
        t0, n0, w0, c0 = ticks(pid), run_ns(pid), wakes(pid), time.monotonic()
        time.sleep(seconds)
        t1, n1, w1, c1 = ticks(pid), run_ns(pid), wakes(pid), time.monotonic()
        os.write(master, b"x")
        os.waitpid(pid, 0)
        os.close(master)
    wall = c1 - c0
    hz = os.sysconf("SC_CLK_TCK")
    print(f"key wait, {wall:.1f} s at a pseudo-terminal")
    print(f"  /proc stat: {t1 - t0} ticks of 1/{hz} s = {100 * (t1 - t0) / hz / wall:.3f}% of a core")
    print(f"  schedstat:  {(n1 - n0) / 1e6:.3f} ms = {100 * (n1 - n0) / 1e9 / wall:.4f}% of a core")
    print(f"  wakes:      {w1 - w0} ({(w1 - w0) / wall:.1f} a second)")


if __name__ == "__main__":
    main()
