#!/usr/bin/env python3
"""What README.md, the manual, doc/endings.md and --help show a user, run
against the program: the example sessions, the statuses of the endings
tables, the manual's table of answers, and the texts of --help and
--version (tests/docs/*.t). A line that drifts from the program fails here.
Prints "PASS: ..." or "FAIL: ..." a check ("SKIP: ..." for a row of
endings.md that is not run here); the status is 1 on a failure.

Usage: check.py [PROGRAM] (default: the default preset's build/src/wrap16)."""
import collections
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "src", "wrap16"))
PROMPT = " Integer(2): "
failures = 0


def report(ok, name, detail=""):
    global failures
    print(("PASS: " if ok else "FAIL: ") + name)
    if not ok:
        failures += 1
        if detail:
            print("  " + detail.replace("\n", "\n  "))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def version():
    return re.search(r"project\(wrap16 VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)


def program_first():
    return dict(os.environ, PATH=os.path.dirname(PROGRAM) + os.pathsep + os.environ["PATH"])


def as_shown(data):
    """Bytes as a terminal shows them: the CRs of the CR LF line ends dropped."""
    return data.decode("utf-8", "replace").replace("\r\n", "\n")


def shell(script, stdin=b"", cwd=None):
    """The script run by sh in a session of its own, the program first on
    PATH: no terminal, so a key wait ends at once. Output and errors as one
    text, as a terminal shows them."""
    p = subprocess.run(["setsid", "-w", "sh", "-c", script], input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, cwd=cwd, env=program_first(), timeout=60)
    return as_shown(p.stdout), p.returncode


def line_matches(expected, actual):
    # A code address (8 hex digits or more) changes from run to run.
    parts = re.split(r"([0-9A-F]{8,})", expected)
    pattern = "".join("[0-9A-F]+" if i % 2 else re.escape(p) for i, p in enumerate(parts))
    return re.fullmatch(pattern, actual) is not None


def lines_match(expected, actual):
    """'...' alone on a line stands for any lines, none included."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(lines_match(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and line_matches(expected[0], actual[0]) and lines_match(expected[1:], actual[1:])


def transcript(name, text):
    """Runs a transcript: lines '$ command', each followed by its expected
    output. A bare 'wrap16' reads the terminal: what follows each prompt in
    its output is typed there, so it is given as standard input, and the
    line after the prompt is what the program writes after it."""
    script, expected = [], []
    for block in re.split(r"^\$ ?", text, flags=re.M)[1:]:
        command, _, output = block.partition("\n")
        if not command.strip():
            continue
        out = output.split("\n")
        if out and out[-1] == "":
            out.pop()
        if command.strip() == "wrap16":
            typed, joined, i = [], [], 0
            while i < len(out):
                line = out[i]
                if line.startswith(PROMPT) and i + 1 < len(out):
                    typed.append(line[len(PROMPT):])
                    joined.append(PROMPT + out[i + 1])
                    i += 2
                    continue
                joined.append(line)
                i += 1
            command = "wrap16 <<'EOF'\n" + "".join(t + "\n" for t in typed) + "EOF"
            out = joined
        script.append(command)
        expected += out
    with tempfile.TemporaryDirectory(prefix="wrap16-docs-") as cwd:
        actual, _ = shell("\n".join(script) + "\n", cwd=cwd)
    got = actual.split("\n")
    if got and got[-1] == "":
        got.pop()
    report(lines_match(expected, got), name,
           "expected:\n" + "\n".join(expected) + "\nthe program's:\n" + "\n".join(got))


def fenced_block_after(markdown, heading):
    part = markdown.split(heading, 1)[1]
    return part.split("```\n", 2)[1]


def roff_text(line):
    """A line of the manual as it shows: its escapes resolved."""
    escapes = {"fB": "", "fP": "", "fI": "", "fR": "", "&": "", "-": "-", "(aq": "'", "e": "\\", "~": " ",
               " ": " "}
    line = re.sub(r"\\(fB|fP|fI|fR|&|-|\(aq|e|~| )", lambda m: escapes[m.group(1)], line)
    return line


def manual_examples(manual):
    """The manual's .EX blocks that show a command and what it prints."""
    for block in re.findall(r"^\.EX\n(.*?)^\.EE", manual, flags=re.M | re.S):
        lines = [roff_text(l) for l in block.split("\n")]
        if lines[0].startswith("$ ") and any(l and not l.startswith("$") for l in lines):
            yield "\n".join(lines)


# How each ending of the run is brought about: a shell command, or a signal
# sent once the program asks for a number. Its end: the exit status (a
# negative one is a signal's number), standard error as a terminal shows it,
# and, where a table gives the status as another run's, that run's.
End = collections.namedtuple("End", "status err want", defaults=(None,))


def end_of_command(command, stdin=b"", cwd=None):
    """As shell() runs it, standard error apart."""
    p = subprocess.run(["setsid", "-w", "sh", "-c", command], input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, env=program_first(), timeout=60)
    return End(p.returncode, as_shown(p.stderr))


def status_of_command(command, stdin=b""):
    return end_of_command(command, stdin).status


def end_at_prompt(sig, ignored=False, then=b""):
    """sig sent at the first prompt; with ignored, the program inherits it
    as ignored, and then is the input it is given after it. No core file:
    some of the signals dump one by default."""
    def child():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if ignored:
            signal.signal(sig, signal.SIG_IGN)

    p = subprocess.Popen(["setsid", "-w", PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=child)
    seen = b""
    while not seen.endswith(PROMPT.encode()):
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
    # setsid -w forks where it leads a process group already: the program
    # is then its child, which the signal must reach.
    program = subprocess.run(["pgrep", "-P", str(p.pid), "-x", "wrap16"], stdout=subprocess.PIPE).stdout.split()
    os.kill(int(program[0]) if program else p.pid, sig)
    # Standard input stays open until the end: closed at once, the end of
    # input could end the run (24) before the signal does.
    try:
        if then:
            p.stdin.write(then)
            p.stdin.close()
        status = p.wait(timeout=30)
        return End(status, as_shown(p.stderr.read()))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        for stream in (p.stdin, p.stdout, p.stderr):
            stream.close()


def answers_status(answers):
    """The status of each answer given alone."""
    return [status_of_command("wrap16", (a + "\n").encode()) for a in answers]


def enum_numbers(*names):
    text = read("src/console/run_error_number.h")
    return [int(re.search(rf"\b{n} = (\d+)", text).group(1)) for n in names]


ENDINGS = {
    "normal": lambda: end_of_command("printf '0\\n' | wrap16"),
    "SIGINT": lambda: end_at_prompt(signal.SIGINT),
    "SIGQUIT": lambda: end_at_prompt(signal.SIGQUIT),
    "SIGHUP": lambda: end_at_prompt(signal.SIGHUP),
    "SIGTERM": lambda: end_at_prompt(signal.SIGTERM),
    "end of input": lambda: end_of_command("wrap16 < /dev/null"),
    "output": lambda: end_of_command("printf '5\\n0\\n' | wrap16 1</dev/null"),
    "input": lambda: end_of_command("wrap16 < /"),
    "no number": lambda: end_of_command("echo abc | wrap16"),
    "not converted": lambda: end_of_command("echo T | wrap16"),
    "full device": lambda: end_of_command("printf '5\\n0\\n' | wrap16 > /dev/full"),
    "output closed": lambda: end_of_command("printf '5\\n0\\n' | wrap16 >&-"),
    "pipeline stage": lambda: end_of_command("printf '0\\n' | wrap16 | cat"),
}


def endings_table_readme(markdown):
    """README's endings: each row's alternatives (' / ') against as many
    statuses. The answers a row names in backquotes are run one by one."""
    rows = {
        "0, then a key": [["normal"]],
        "Ctrl+C / Ctrl+\\ (Ctrl+Break on Windows) / the terminal hangs up (the window closed)":
            [["SIGINT"], ["SIGQUIT"], ["SIGHUP"]],
        "end of input before a value (an empty file, Ctrl+D at a prompt)": [["end of input"]],
        "standard output cannot be written / standard input cannot be read": [["output"], ["input"]],
        "no memory": None,
        "SIGTERM and the other signals that end a process": [["SIGTERM"]],
    }
    table = re.search(r"^\| ending \| status \|\n\|---\|---\|\n((?:\|.*\n)+)", markdown, flags=re.M).group(1)
    for row in table.strip().split("\n"):
        ending, status = [c.strip() for c in row.strip("|").split(" | ")]
        name = f"README endings: {ending}: {status}"
        if ending.startswith("an answer that is no number"):
            parts = ending.split(" / ")
            got = [answers_status(re.findall(r"`([^`]*)`", part)) for part in parts]
            want = [int(s) for s in status.split(" / ")]
            ok = len(got) == len(want) and all(g and all(x == w for x in g) for g, w in zip(got, want))
            report(ok, name, f"statuses: {got}")
        elif ending == "no memory":
            got = enum_numbers("no_memory", "record_overflow", "no_buffer_memory")
            report(status == f"{got[0]}, {got[1]} or {got[2]}", name, f"the program's numbers: {got}")
        elif ending in rows:
            got = [ENDINGS[k[0]]().status for k in rows[ending]]
            if status == "killed by the signal":
                ok = got == [-signal.SIGTERM]
            else:
                ok = [str(g) for g in got] == status.split(" / ")
            report(ok, name, f"statuses: {got}")
        else:
            report(False, name, "a row this check does not know: add how to bring it about")


def exit_status_table_manual(manual):
    rows = {
        "normal end: 0 entered, then a key pressed, or no terminal to wait on": "normal",
        "interrupted by Ctrl+C (SIGINT)": "SIGINT",
        "interrupted by Ctrl+\\ (SIGQUIT)": "SIGQUIT",
        "the terminal hung up (SIGHUP, or the hang-up seen on the terminal)": "SIGHUP",
        "end of input before a value": "end of input",
        "standard output cannot be written": "output",
        "standard input cannot be read": "input",
        "no memory for the token area": "no_memory",
        "an answer that is no number": "no number",
        "a value that cannot be converted": "not converted",
        "no memory for an output line": "record_overflow",
        "no memory for the window input is read through": "no_buffer_memory",
    }
    section = manual.split(".SH EXIT STATUS", 1)[1].split(".TE", 1)[0]
    for status, ending in re.findall(r"^(\d+)\|T\{\n(.*?)\nT\}", section, flags=re.M | re.S):
        ending = roff_text(ending)
        name = f"manual, EXIT STATUS: {status} {ending}"
        key = rows.get(ending)
        if key is None:
            report(False, name, "a row this check does not know: add how to bring it about")
        elif key in ENDINGS:
            got = ENDINGS[key]().status
            report(got == int(status), name, f"status: {got}")
        else:
            got = enum_numbers(key)[0]
            report(got == int(status), name, f"the program's number: {got}")


def with_file_size_limit():
    with tempfile.TemporaryDirectory(prefix="wrap16-docs-") as cwd:
        return end_of_command("ulimit -f 0; printf '5\\n0\\n' | wrap16 > out", cwd=cwd)


def with_reader_gone(*args):
    """The program's end once the reader of its standard output has gone."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        p = subprocess.run([PROGRAM, *args], stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                           timeout=60)
    finally:
        os.close(writer)
    return End(p.returncode, as_shown(p.stderr))


def as_run(command, reference):
    """command's end, to end as reference does."""
    return lambda _: [end_of_command(command)._replace(want=end_of_command(reference).status)]


def each_answer_quoted(situation):
    return [end_of_command("wrap16", (a + "\n").encode()) for a in re.findall(r'"([^"]*)"', situation)]


def each_signal_named(situation):
    """Sent at the prompt, each must end the process as its own default
    action does; the real-time signals by the first of them."""
    names = re.findall(r"\bSIG[A-Z0-9]+\b", situation)
    sigs = [getattr(signal, n) for n in names] + ([signal.SIGRTMIN] if "real-time signals" in situation else [])
    return [end_at_prompt(s)._replace(want=-s) for s in sigs]


NONBLOCKING = ("printf '5\\n0\\n' | python3 -c \"import os; os.set_blocking(0, False); os.set_blocking(1, False); "
               "os.execvp('wrap16', ['wrap16'])\" | cat")

# doc/endings.md's table, a row by its leading words: how its ending is
# brought about here. A key of ENDINGS; a function of the row's situation
# giving the ends of its runs, one for each status the row names, or all
# ending with its one status; the name of the program's number where only a
# fault brings it about; or why it is not run here.
ENDINGS_MD = {
    "normal end": "normal",
    "no terminal": "normal",
    "an answer that is no number": each_answer_quoted,
    "a logical": each_answer_quoted,
    "end of input before a value": "end of input",
    "end of input within a record": as_run("printf '5\\n0' | wrap16", "printf '5\\n0\\n' | wrap16"),
    "standard input cannot be read": "input",
    "no memory for the 64 KiB window": "no_buffer_memory",
    "no memory for the 2050-byte token area": "no_memory",
    "no memory for a record": "record_overflow",
    "standard output cannot be written": "full device",
    "standard output closed": "output closed",
    "standard output open but not for writing": "output",
    "standard output a file": lambda _: [with_file_size_limit()],
    "standard input a Windows named pipe": "not run here: Windows",
    "non-blocking": as_run(NONBLOCKING, "printf '5\\n0\\n' | wrap16 | cat"),
    "`--help` or `--version`": lambda _: [end_of_command("wrap16 --version > /dev/full"), with_reader_gone("--help")],
    "the terminal hangs up while output is written": "not run here: terminal",
    "Ctrl+C (SIGINT)": "SIGINT",
    "Ctrl+C that also ends": "not run here: terminal",
    "Ctrl+Break; Ctrl+\\": "SIGQUIT",
    "the console window closed": "SIGHUP",
    "the window closed under `script`": "not run here: terminal",
    "a stage of a pipeline": "pipeline stage",
    "a console event": "not run here: timing",
    "an interrupt while a write waits": "not run here: timing",
    "standard error a pipe": "not run here: timing",
    "a signal whose default action": each_signal_named,
    "Ctrl+D": "not run here: terminal",
    "Ctrl+Z": "not run here: terminal",
    "SIGINT, SIGQUIT or SIGHUP inherited as ignored":
        lambda _: [end_at_prompt(s, ignored=True, then=b"0\n") for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP)],
    "no thread can be started": "not run here: limits",
}


def wanted_statuses(status, ends):
    """The statuses a row's runs must end with: its numbers (one for all),
    or each run's own where the row names another run's."""
    if status.startswith(("killed by the signal", "as the answers give", "as without")):
        return [e.want for e in ends]
    numbers = [-signal.SIGPIPE if a == "killed by SIGPIPE" else int(a) for a in re.split(r",? or |, ", status)]
    return numbers * len(ends) if len(numbers) == 1 else numbers


def report_lines_shown(printed, ends):
    """What the row prints, against the runs' standard error: nothing, or
    each line it quotes in backquotes (the beginning of a line)."""
    lines = [l for e in ends for l in e.err.split("\n")]
    if printed.startswith("nothing"):
        return all(e.err == "" for e in ends)
    quoted = [q for q in re.findall(r"`([^`]*)`", printed) if q.startswith(("runerr: ", "wrap16: "))]
    return all(any(l.startswith(q) for l in lines) for q in quoted)


def endings_table_md(markdown):
    table = re.search(r"^\| situation \|.*\n\|---\|.*\n((?:\|.*\n)+)", markdown, flags=re.M).group(1)
    known = set()
    for row in table.strip().split("\n"):
        situation, printed, status = [c.strip() for c in re.split(r"(?<!\\)\|", row.strip().strip("|"))]
        name = f"endings.md: {situation[:70]}: {status}"
        keys = [k for k in ENDINGS_MD if situation.startswith(k)]
        if len(keys) != 1:
            report(False, name, "a row this check does not know: add how to bring it about")
            continue
        known.add(keys[0])
        how = ENDINGS_MD[keys[0]]
        if isinstance(how, str) and how.startswith("not run here: "):
            print(f"SKIP: {name} ({how})")
            continue
        if isinstance(how, str) and how not in ENDINGS:
            got = enum_numbers(how)[0]
            shown = re.search(r"severe \((\d+)\)", printed)
            report(status == str(got) and shown is not None and shown.group(1) == status, name,
                   f"the program's number: {got}")
            continue
        ends = [ENDINGS[how]()] if isinstance(how, str) else how(situation)
        try:
            want = wanted_statuses(status, ends)
        except ValueError:
            report(False, name, "a status this check cannot read")
            continue
        ok = bool(ends) and [e.status for e in ends] == want
        report(ok and report_lines_shown(printed, ends), name,
               "\n".join(f"status {e.status} (wanted {w}), standard error: {e.err.split('Image ')[0]!r}"
                         for e, w in zip(ends, want)))
    for key in sorted(set(ENDINGS_MD) - known):
        report(False, f"endings.md: {key}", "no row of the table begins so any more: take it out of ENDINGS_MD")


def answers_table_manual(manual):
    """Each answer of the table against what its result names: a number is
    answered as that number would be; an error by its status."""
    section = manual.split("Some answers and what they give:", 1)[1]
    table = section.split("_\n", 1)[1].split(".TE", 1)[0]
    for row in table.strip().split("\n"):
        cell, result = [roff_text(c) for c in row.split("|")]
        answers = [a for part in cell.split(" or ") for a in part.split(", ")]
        name = f"manual, answers: {cell!r} gives {result}"
        error = re.fullmatch(r"(?:syntax|conversion) error \((\d+)\)", result)
        number = re.match(r"(-?\d+)", result)
        if error:
            got = answers_status(answers)
            report(all(g == int(error.group(1)) for g in got), name, f"statuses: {got}")
            continue
        if result == "the answer before, again":
            tried = [("7\n" + a + "\n0\n", "7\n7\n0\n") for a in answers]
        elif number:
            tried = [(a + "\n0\n", number.group(1) + "\n0\n") for a in answers]
        else:
            report(False, name, "a result this check cannot read")
            continue
        outputs = [(shell("wrap16", a.encode()), shell("wrap16", b.encode())) for a, b in tried]
        ok = all(x == y for x, y in outputs)
        if "the range message" in result:
            ok = ok and all("Eroare de plaja" in x[0] for x, _ in outputs)
        report(ok, name, "\n".join(f"{x!r} against {y!r}" for x, y in outputs))


def main():
    readme = read("README.md")
    manual = read("doc/wrap16.1.in").replace("@PROJECT_VERSION@", version())
    transcript("README: the session", fenced_block_after(readme, "## A session"))
    for i, example in enumerate(manual_examples(manual), 1):
        transcript(f"manual: example {i}: {example.splitlines()[0]}", example)
    endings_table_readme(readme)
    endings_table_md(read("doc/endings.md"))
    exit_status_table_manual(manual)
    answers_table_manual(manual)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(here)):
        if name.endswith(".t"):
            with open(os.path.join(here, name), encoding="utf-8") as f:
                transcript(f"tests/docs/{name}", f.read().replace("@PROJECT_VERSION@", version()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
