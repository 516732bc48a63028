#!/usr/bin/env python3
"""Runs every benchmark and prints the results table (see README.md).

Each figure is taken side by side with its reference in the same run,
interleaved, and given as the ratio of medians: these machines are noisy.
"""
import atexit
import os
import pty
import resource
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from answers import write_answers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
WRAP16 = os.path.join(BUILD, "src", "wrap16")
FLOOR = os.path.join(BUILD, "bench", "floor")
# The same program built without the hardening (-DWRAP16_HARDENING=OFF: no
# stack protector, FORTIFY, stack-clash or control-flow protection, no
# immediate binding, and a plain static link at a fixed address, which keeps
# only the linker's default RELRO): what the hardening costs.
UNHARDENED = os.path.join(ROOT, "build-bench-unhardened", "src", "wrap16")
EMPTY_STATIC = os.path.join(BUILD, "bench", "empty_static")
EMPTY_SHIPPED_LINK = os.path.join(BUILD, "bench", "empty_shipped_link")
PAGE_COSTS = os.path.join(BUILD, "bench", "page_costs")
VARIANTS = {
    "wrap16 as shipped (static)": WRAP16,
    "wrap16 with static libstdc++/libgcc only": os.path.join(BUILD, "bench", "wrap16_static_runtime"),
    "wrap16 with the shared C++ runtime": os.path.join(BUILD, "bench", "wrap16_shared_runtime"),
}
ROUNDS = int(os.environ.get("ROUNDS", "5"))
# A difference of 2% wants more pairs than the other figures.
ROUNDS_VERSUS = max(ROUNDS, 15)
# The program the records' table measures: another build's, to compare.
RECORDS_PROGRAM = os.environ.get("WRAP16_RECORDS_PROGRAM", WRAP16)
# The Windows key wait, under wine: the cross build of the bench folder.
WINDOWS_BENCH = os.path.join(ROOT, "build-win-bench")
TMP = tempfile.mkdtemp(prefix="wrap16-bench-")
# Its inputs take a gigabyte and a half: gone with the run.
atexit.register(shutil.rmtree, TMP, True)


def answers_file():
    """The 1,000,000 answers, written once per run of the benchmarks."""
    path = os.path.join(TMP, "answers")
    if not os.path.exists(path):
        write_answers(path, 1_000_000)
    return path


def zero_file():
    """The answer 0 alone: a whole session in one line."""
    path = os.path.join(TMP, "zero")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("0\n")
    return path


def timed(cmd, stdin_path, via_pipe=False):
    """Wall time of one run, standard output to /dev/null, no terminal."""
    with open(stdin_path, "rb") as src, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        if via_pipe:
            cat = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE)
            p = subprocess.run(cmd, stdin=cat.stdout, stdout=null, start_new_session=True)
            cat.stdout.close()
            cat.wait()
        else:
            p = subprocess.run(cmd, stdin=src, stdout=null, start_new_session=True)
        elapsed = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"{cmd} ended with {p.returncode}")
    return elapsed


def interleaved_times(programs, run, rounds=ROUNDS):
    """Every round's time of each program. The order turns round by round,
    so that neither program always runs after the other."""
    times = {name: [] for name in programs}
    order = list(programs.items())
    for r in range(rounds):
        for name, cmd in (order if r % 2 == 0 else order[::-1]):
            times[name].append(run(cmd))
    return times


def interleaved(programs, run, rounds=ROUNDS):
    times = interleaved_times(programs, run, rounds)
    return {name: statistics.median(t) for name, t in times.items()}


def start_time(cmd, batch=200):
    """The mean time of a whole session answering 0, over a batch of runs."""
    path = zero_file()
    return sum(timed(cmd, path) for _ in range(batch)) / batch


def many_answers(via_pipe):
    path = answers_file()
    m = interleaved({"wrap16": [WRAP16], "floor": [FLOOR]}, lambda c: timed(c, path, via_pipe))
    return m["wrap16"], m["floor"]


def hardening_cost():
    """Hardened against unhardened: 1,000,000 answers from a file and
    through a pipe, and the start-up (answer 0 from a file, 200 runs).
    Rows of name, figures and goal."""
    path = answers_file()
    programs = {"hardened": [WRAP16], "unhardened": [UNHARDENED]}
    # The same two links around a program that does nothing: the part of the
    # start-up figure no change to the program itself can take away.
    empty = {"hardened": [EMPTY_SHIPPED_LINK], "unhardened": [EMPTY_STATIC]}
    goal = "<= 1.02x"
    return [
        ("1,000,000 answers from a file", round_ratios(programs, lambda c: timed(c, path)), goal),
        ("1,000,000 answers through a pipe", round_ratios(programs, lambda c: timed(c, path, via_pipe=True)), goal),
        ("start-up, answer 0 from a file", round_ratios(programs, start_time, START_ROUNDS), goal),
        ("start-up of a program that does nothing, linked the same two ways",
         round_ratios(empty, start_time, START_ROUNDS), "(comparison)"),
    ]


def page_costs():
    """Microseconds for a system call, a first write to a page, and making a
    written page read-only, on this machine."""
    out = subprocess.run([PAGE_COSTS], capture_output=True, text=True, check=True).stdout
    return [float(x) for x in out.split()]


# The hardening's goals are a few percent, no more than these machines'
# drift between two batches of runs. So each round gives a ratio of its
# own, of two runs side by side, and the median of those ratios is the
# figure, with the middle half of them beside it. A start takes under 2 ms,
# and 2% of it is some 35 us: the start-up takes more rounds.
START_ROUNDS = max(ROUNDS, 25)


def round_ratios(programs, run, rounds=ROUNDS):
    times = interleaved_times(programs, run, rounds)
    ratios = sorted(h / u for h, u in zip(times["hardened"], times["unhardened"]))
    q = len(ratios) // 4
    m = {name: statistics.median(t) for name, t in times.items()}
    m["ratio"] = statistics.median(ratios)
    m["middle half"] = (ratios[q], ratios[-1 - q])
    return m


def start_up():
    programs = {name: [p] for name, p in VARIANTS.items()}
    programs["floor"] = [FLOOR]
    return interleaved(programs, start_time)


def key_wait_cpu(seconds=2.0):
    """CPU time of the whole process over a wait of the given length."""
    path = zero_file()
    pid, master = pty.fork()
    if pid == 0:
        fd = os.open(path, os.O_RDONLY)
        os.dup2(fd, 0)
        os.execv(WRAP16, [WRAP16])
    screen = b""
    while b"Apasa orice tasta" not in screen:
        select.select([master], [], [], 5)
        screen += os.read(master, 4096)
    time.sleep(seconds)
    os.write(master, b"x")
    _, status, usage = os.wait4(pid, 0)
    os.close(master)
    return usage.ru_utime + usage.ru_stime


def big_file(name, head, fill, mib, tail):
    """head, then mib MiB of the fill byte, then tail: written once per run."""
    path = os.path.join(TMP, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(head)
            block = fill * (1 << 20)
            for _ in range(mib):
                f.write(block)
            f.write(tail)
    return path


def run_once(cmd, path, via_pipe, timeout=None):
    """Wall time and peak resident memory of one run of cmd (a list) on the
    file, through a pipe or not; standard output and error to /dev/null.
    The memory is what GNU time reads of the program itself: the child's
    own figure would count the copy of this Python process it began as."""
    peak = os.path.join(TMP, "peak")
    with open(path, "rb") as src, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        cat = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE) if via_pipe else None
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + cmd, stdin=cat.stdout if cat else src,
                             stdout=null, stderr=null, start_new_session=True)
        if cat:
            cat.stdout.close()
        try:
            _, status, usage = os.wait4(p.pid, 0) if timeout is None else wait4_within(p, timeout)
        finally:
            if cat:
                cat.kill()
                cat.wait()
        elapsed = time.perf_counter() - start
    with open(peak) as f:
        kib = [int(w) for w in f.read().split() if w.isdigit()]
    return elapsed, (kib[-1] if kib else 0) * 1024, status


def wait4_within(p, timeout):
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            return pid, status, usage
        if time.monotonic() > deadline:
            os.killpg(p.pid, signal.SIGKILL)  # GNU time and the program under it
            return os.wait4(p.pid, 0)
        time.sleep(0.01)  # no event tells of another process's end: its status is asked again


def best_of(runs, cmd, path, via_pipe, timeout=None):
    results = [run_once(cmd, path, via_pipe, timeout) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results), results[0][2]


def read_calls(cmd, path, via_pipe):
    """The calls that take input (read, pread64, tee, recvfrom) of one run of
    cmd, its input the file or a pipe from cat."""
    log = os.path.join(TMP, "strace")
    with open(path, "rb") as src, open(os.devnull, "wb") as null:
        cat = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE) if via_pipe else None
        subprocess.run(["strace", "-f", "-c", "-o", log, "-e", "trace=read,pread64,tee,recvfrom"] + cmd,
                       stdin=cat.stdout if cat else src, stdout=null, stderr=null, start_new_session=True)
        if cat:
            cat.stdout.close()
            cat.wait()
    with open(log) as f:
        for line in f:
            words = line.split()
            if words and words[-1] == "total":
                return int(words[3])
    return -1


def records():
    """Records of any length against wc -l on the same input, best of three,
    with peak resident memory. Rows of name, figures and goal."""
    rows = []
    prog = [RECORDS_PROGRAM]
    blank = big_file("blank1g", b"", b" ", 1024, b"5\n0\n")
    text = big_file("text512m", b"5 ", b"x", 512, b"\n0\n")
    empty = os.path.join(TMP, "empty8mi")
    if not os.path.exists(empty):
        with open(empty, "wb") as f:
            f.write(b"\n" * (8 << 20) + b"5\n0\n")
    for name, path in (("a 1 GiB record of blanks, then 5", blank), ("512 MiB of text after a value", text)):
        for via_pipe in (False, True):
            w, rss, _ = best_of(3, prog, path, via_pipe, timeout=120)
            wc, _, _ = best_of(3, ["wc", "-l"], path, via_pipe)
            way = "through a pipe" if via_pipe else "from a file"
            rows.append((f"{name}, {way}", f"{w:.3f} s, {rss / (1 << 20):.1f} MiB", f"wc -l: {wc:.3f} s",
                         f"{w / wc:.2f}x", "<= 3x, < 16 MiB"))
    for via_pipe in (False, True):
        w, rss, _ = best_of(3, prog, empty, via_pipe, timeout=120)
        wc, _, _ = best_of(3, ["wc", "-l"], empty, via_pipe)
        way = "through a pipe" if via_pipe else "from a file"
        calls = read_calls(prog, empty, via_pipe)
        rows.append((f"8 Mi empty records, then 5, {way}", f"{w:.3f} s, {calls} read calls", f"wc -l: {wc:.3f} s",
                     f"{w / wc:.2f}x", "<= 20x, <= 1000 calls"))
    # A record that never ends; a run that does not end is stopped after 10 s.
    w, rss, status = best_of(3, prog, "/dev/zero", False, timeout=10)
    status = os.waitstatus_to_exitcode(status)
    rows.append(("/dev/zero (a record that never ends)", f"{w:.3f} s, {rss / (1 << 20):.1f} MiB, status {status}",
                 "", "", "59 in < 0.1 s, < 16 MiB"))
    return rows


def windows_key_wait_cpu(seconds=10):
    """The Windows program's key wait under wine with a key release queued,
    and with nothing queued: the CPU share of each wine process of the run,
    and of all of them, over the wait. None without wine or the cross build."""
    driver = os.path.join(WINDOWS_BENCH, "bench", "key_wait_windows.exe")
    program = os.path.join(WINDOWS_BENCH, "src", "wrap16.exe")
    if not (os.path.exists(driver) and os.path.exists(program)) or not shutil.which("wine"):
        return None
    shares = {}
    for case in ("key release queued", "empty"):
        args = ["wine", driver, program, str(seconds)] + (["empty"] if case == "empty" else [])
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=TMP,
                             env=dict(os.environ, WINEDEBUG="-all"))
        if p.stdout.readline().strip() != "waiting":
            p.kill()
            return None
        before, t0 = wine_cpu(), time.monotonic()
        p.stdout.readline()  # "measured"
        after, t1 = wine_cpu(), time.monotonic()
        p.communicate()
        per = {}
        for pid, (name, cpu) in after.items():
            if pid in before:
                per[name] = per.get(name, 0) + cpu - before[pid][1]
        shares[case] = {name: cpu / (t1 - t0) * 100 for name, cpu in per.items()}
    return shares


def windows_pipe(rounds=ROUNDS):
    """wrap16.exe under wine on a pipe made by CreatePipe: the figures of
    the Windows pipe table, each beside its reference in the same run (the
    driver interleaves the rounds). None without wine or the cross build."""
    driver = os.path.join(WINDOWS_BENCH, "bench", "pipe_windows.exe")
    program = os.path.join(WINDOWS_BENCH, "src", "wrap16.exe")
    if not (os.path.exists(driver) and os.path.exists(program)) or not shutil.which("wine"):
        return None

    def measure(*args):
        p = subprocess.run(["wine", driver, program] + [str(a) for a in args], capture_output=True, text=True,
                           cwd=TMP, env=dict(os.environ, WINEDEBUG="-all"))
        line = p.stdout.strip().splitlines()[-1] if p.stdout.strip() else ""
        if p.returncode != 0 or not line.startswith(args[1]):
            sys.exit(f"pipe_windows {args}: {p.stderr.strip()}")
        return {k: float(v) for k, v in (f.split("=") for f in line.split()[1:])}

    a = measure(rounds, "answers", 20_000)
    b = measure(rounds, "blank", 16)
    m = measure(1, "memory", 1024)
    mib = 1 << 20
    return [
        ("20,000 answers through the pipe, against byte reads", f"{a['lookahead']:.3f} s", f"{a['bytes']:.3f} s",
         f"{a['lookahead'] / a['bytes']:.2f}x", "<= 0.25x"),
        ("20,000 answers through the pipe, against a file", f"{a['lookahead']:.3f} s", f"{a['file']:.3f} s",
         f"{a['lookahead'] / a['file']:.2f}x", "(comparison)"),
        ("a 16 MiB record of blanks, then 5 and 0, against a 64 KiB reader of the same pipe",
         f"{b['lookahead']:.3f} s", f"{b['reader64k']:.3f} s", f"{b['lookahead'] / b['reader64k']:.2f}x", "<= 3x"),
        ("1 GiB of blanks through the pipe: peak working set, peak pagefile use",
         f"{m['peak_working_set'] / mib:.1f} MiB, {m['peak_pagefile'] / mib:.1f} MiB", "", "", "< 16 MiB"),
    ]


def print_windows_pipe():
    rows = windows_pipe()
    if not rows:
        sys.exit("build first: bash bench/run (the Windows cross build and wine)")
    print("| Windows pipe under wine | wrap16.exe | reference | ratio | goal |")
    print("|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


def wine_cpu():
    """CPU seconds of every wine process, by process id: (name, seconds)."""
    ticks = os.sysconf("SC_CLK_TCK")
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if name.endswith(".exe") or name.startswith("wine"):
            found[pid] = (name, (int(fields[11]) + int(fields[12])) / ticks)
    return found


def cpu_time(cmd, stdin_path, via_pipe=False):
    """User and system seconds of one run of cmd, its own (not cat's),
    standard output to /dev/null, no terminal."""
    with open(stdin_path, "rb") as src, open(os.devnull, "wb") as null:
        cat = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE) if via_pipe else None
        p = subprocess.Popen(cmd, stdin=cat.stdout if cat else src, stdout=null, start_new_session=True)
        if cat:
            cat.stdout.close()
        _, status, usage = os.wait4(p.pid, 0)
        if cat:
            cat.wait()
    if status != 0:
        sys.exit(f"{cmd} ended with status {status}")
    return usage.ru_utime, usage.ru_stime


def versus(this, other, rounds):
    """200,000 answers, from a file and through a pipe: the CPU time of this
    build against another build's, the two run in turn. The figure of a
    few percent is the median of the pairs' ratios, each pair run side by
    side, so that the machine's drift between pairs does not enter it.
    Rows of name, figures and goal."""
    path = os.path.join(TMP, "answers200k")
    if not os.path.exists(path):
        write_answers(path, 200_000)
    rows = []
    for via_pipe in (False, True):
        times = interleaved_times({"this": [this], "other": [other]},
                                  lambda c: cpu_time(c, path, via_pipe), rounds)
        way = "through a pipe" if via_pipe else "from a file"
        for what, part in (("CPU time (user + system)", sum), ("user time", lambda t: t[0])):
            mine = [part(t) for t in times["this"]]
            theirs = [part(t) for t in times["other"]]
            ratios = sorted(a / b for a, b in zip(mine, theirs))
            q = len(ratios) // 4
            rows.append((f"200,000 answers {way}: {what}", f"{statistics.median(mine):.3f} s",
                         f"{statistics.median(theirs):.3f} s",
                         f"{statistics.median(ratios):.3f}x (pairs' middle half {ratios[q]:.3f}x to {ratios[-1 - q]:.3f}x)",
                         "<= 1.02x" if part is sum else "(comparison)"))
    return rows


def print_versus(other, this=WRAP16):
    print(f"| {ROUNDS_VERSUS} pairs | {this} | {other} | ratio | goal |")
    print("|---|---|---|---|---|")
    for r in versus(this, other, ROUNDS_VERSUS):
        print("| " + " | ".join(r) + " |")


def print_records():
    print("| record | wrap16 | reference | ratio | goal |")
    print("|---|---|---|---|---|")
    for r in records():
        print("| " + " | ".join(r) + " |")


def main():
    if sys.argv[1:] == ["records"]:
        return print_records()
    if sys.argv[1:] == ["windows-pipe"]:
        return print_windows_pipe()
    if len(sys.argv) in (3, 4) and sys.argv[1] == "versus":
        return print_versus(*sys.argv[2:])
    if not os.path.exists(WRAP16):
        sys.exit("build first: cmake --preset bench && cmake --build --preset bench")
    rows = []
    w, f = many_answers(via_pipe=False)
    rows.append(("1,000,000 answers from a file", f"{w:.3f} s", f"{f:.3f} s", f"{w / f:.2f}x", "<= 0.85x"))
    w, f = many_answers(via_pipe=True)
    rows.append(("1,000,000 answers through a pipe", f"{w:.3f} s", f"{f:.3f} s", f"{w / f:.2f}x", "<= 0.50x"))
    s = start_up()
    for name in VARIANTS:
        rows.append((f"start-up, answer 0 from a file: {name}", f"{s[name] * 1e3:.3f} ms",
                     f"{s['floor'] * 1e3:.3f} ms", f"{s[name] / s['floor']:.2f}x",
                     "within 1.3x" if name == next(iter(VARIANTS)) else "(comparison)"))
    cpu = key_wait_cpu()
    rows.append(("key wait, 2 s in a pseudo-terminal: CPU time", f"{cpu * 1e3:.1f} ms", "2000 ms",
                 f"{cpu / 2.0 * 100:.2f}% of a core", "< 1%"))
    print("| benchmark | wrap16 | reference | ratio | goal |")
    print("|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()
    print("| hardening | hardened | unhardened | ratio | goal |")
    print("|---|---|---|---|---|")
    for name, m, goal in hardening_cost():
        unit, scale = ("ms", 1e3) if name.startswith("start-up") else ("s", 1)
        h, u = m["hardened"] * scale, m["unhardened"] * scale
        low, high = m["middle half"]
        ratio = f"{m['ratio']:.3f}x (rounds' middle half {low:.3f}x to {high:.3f}x)"
        print(f"| {name} | {h:.3f} {unit} | {u:.3f} {unit} | {ratio} | {goal} |")
    print()
    print_records()
    shares = windows_key_wait_cpu()
    if shares:
        print()
        print("| Windows key wait under wine, % of a core | " + " | ".join(sorted(shares["empty"])) + " |")
        print("|---|" + "---|" * len(shares["empty"]))
        for case, per in shares.items():
            print(f"| {case} | " + " | ".join(f"{per.get(n, 0):.2f}" for n in sorted(shares["empty"])) + " |")
    if os.path.exists(os.path.join(WINDOWS_BENCH, "bench", "pipe_windows.exe")):
        print()
        print_windows_pipe()
    call, fault, protect = page_costs()
    print()
    print(f"This machine: a system call {call:.2f} us, a first write to a page {fault:.2f} us, "
          f"making a written page read-only {protect:.2f} us.")


if __name__ == "__main__":
    main()
