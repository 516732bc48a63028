// The program as a job of a real interactive shell with job control at a
// pseudo-terminal (bash, dash, zsh, mksh, ksh and busybox sh, and shells
// started from bash): stopped and continued, started in the background,
// ended by signals, its shell hung up. The settings the shell hands to a
// command must be the same before the program, while it is stopped, and
// after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocked_call.h"
#include "harness.h"
#include "pause_gates.h"
#include "report_lines.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

struct Shell {
    const char* name;
    std::vector<std::string> argv;
    // Typed first, each line run until the prompt shows again: what job
    // control still needs, or the shell under test started from the first.
    std::vector<std::string> typed;
};

const std::vector<std::string> bash = {"bash", "--norc", "--noprofile", "-i"};

const Shell shells[] = {
    {"bash", bash, {}},
    {"dash", {"dash", "-i"}, {"set -m"}},
    {"zsh", {"zsh", "-f", "-i"}, {}},
    {"mksh", {"mksh", "-i"}, {}},
    {"ksh", {"ksh", "-i"}, {}},
    {"busybox", {"busybox", "sh", "-i"}, {"set -m"}},
    {"dash_from_bash", bash, {"dash -i", "set -m"}},
    {"busybox_from_bash", bash, {"busybox sh -i", "set -m"}},
    {"bash_from_bash", bash, {"bash --norc --noprofile -i"}},
};

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        if (::access((dirs.substr(from, colon - from) + "/" + name).c_str(), X_OK) == 0) return true;
        from = colon + 1;
    }
    return false;
}

// A shell the machine lacks is told of and passed over.
bool installed(const Shell& shell) {
    for (const std::string& line : shell.typed)
        if (line.find(" -i") != std::string::npos && !on_path(line.substr(0, line.find(' ')))) return false;
    return on_path(shell.argv.front());
}

const std::string shell_prompt = "wrap16-shell$ ";

std::string make_dir(const std::string& name) {
    std::string dir = temp_path(name);
    ::mkdir(dir.c_str(), 0755);
    EXPECT_TRUE(write_text(dir + "/answers", "0\n")) << dir;
    return dir;
}

// mksh and ksh take no PS1 from the environment of root's shell: they
// read it from the file that ENV names.
std::vector<std::string> session_env(const std::string& dir, const std::string& program, const Gates* gates) {
    EXPECT_TRUE(write_text(dir + "/env", "PS1='" + shell_prompt + "'\n")) << dir;
    std::vector<std::string> env = {"PS1=" + shell_prompt, "W=" + program, "IN=" + dir + "/answers", "D=" + dir,
                                    "HISTFILE=/dev/null", "TERM=dumb", "ENV=" + dir + "/env"};
    if (gates)
        for (const std::string& e : gates->env()) env.push_back(e);
    return env;
}

// $W the program, $IN its answers ("0": straight to the key wait), $D a
// directory for the settings. With pause points, $W is the pausable
// program, which stops at them until gates() lets it go.
class Session {
public:
    Session(const Shell& shell, const std::string& name, const std::vector<std::string>& pauses = {})
        : dir_(make_dir(name)),
          gates_(pauses.empty() ? nullptr : std::make_unique<Gates>(name, pauses)),
          t_(shell.argv, session_env(dir_, gates_ ? pausable_program() : program_command().front(), gates_.get())) {
        EXPECT_TRUE(t_.wait_for(shell_prompt)) << t_.screen();
        for (const std::string& line : shell.typed) type_then(line + "\r", shell_prompt);
    }

    // Types a command line and waits until the shell has run it.
    void command(const std::string& line) {
        std::string n = std::to_string(++marks_);
        t_.type(line + "; echo \"{$((" + n + "+0))}\"\r");
        EXPECT_TRUE(t_.wait_for("{" + n + "}\r\n")) << t_.screen();
    }
    // The settings the shell gives a command now, as stty prints them.
    std::string settings(const std::string& name) {
        command("stty -g > \"$D/" + name + "\"");
        return read_text(dir_ + "/" + name);
    }
    // The status of the last job to end, as the shell tells it.
    std::string last_status() {
        std::size_t from = mark();
        command("echo \"[status $?]\"");
        // The status is digits; the command line's echo shows "$?", and a
        // prompt may stand before the answer on its line.
        const std::string& screen = t_.screen();
        for (std::size_t at = screen.find("[status ", from); at != std::string::npos;
             at = screen.find("[status ", at + 1)) {
            std::size_t end = screen.find(']', at);
            std::string status = screen.substr(at + 8, end == std::string::npos ? 0 : end - at - 8);
            if (!status.empty() && status.find_first_not_of("0123456789") == std::string::npos) return status;
        }
        return "none";
    }
    // Types keys and waits for text shown after them.
    void type_then(const std::string& keys, const std::string& shown) {
        std::size_t from = mark();
        t_.type(keys);
        EXPECT_TRUE(t_.wait_for(shown, 10000, from)) << "no \"" << shown << "\" in:\n" << t_.screen().substr(from);
    }
    // A job's shell sets itself up after it started the job, and only then
    // waits for it. ksh continues a job that stopped before that, as one
    // that was never meant to stop: a stop that no person is quick enough to
    // send, which the tests send only once the shell waits.
    // The job's shell is the first ancestor of the program outside its group.
    void shell_waits_for_the_job() {
        const blocked::Stat program = blocked::stat_of(t_.program());
        pid_t shell = static_cast<pid_t>(program.parent);
        while (shell > 1 && blocked::stat_of(shell).group == program.group)
            shell = static_cast<pid_t>(blocked::stat_of(shell).parent);
        EXPECT_TRUE(blocked::wait_until([&] {
            return blocked::is_child_wait(blocked::call_of(blocked::task(shell)).number);
        })) << "the job's shell " << shell << " does not wait for it";
    }
    void start_in_key_wait() {
        type_then("\"$W\" < \"$IN\"\r", "Apasa orice tasta");
        EXPECT_TRUE(t_.wait_for_key_wait()) << "the key wait did not take the terminal";
        shell_waits_for_the_job();
    }
    // The same, the answer typed only once the job's shell waits for it.
    // ksh also reads the terminal's mode as its own before it waits, and
    // puts that back when the job stops: a job that set the key mode first
    // (its answers from a file, a millisecond after its start) has the
    // shell put back the key mode, which no job can mend (the manual's
    // NOTES). Answers typed at a human's pace leave ksh its own mode.
    void start_in_key_wait_once_the_shell_waits() {
        type_then("\"$W\"\r", "Integer(2): ");
        shell_waits_for_the_job();
        type_then("0\r", "Apasa orice tasta");
        EXPECT_TRUE(t_.wait_for_key_wait()) << "the key wait did not take the terminal";
    }
    // One key, no line end: the wait ends and the shell prompts again.
    void one_key_ends_the_wait() { type_then(" ", shell_prompt); }
    // Sent to the job's group, as kill from another terminal sends it; the
    // job holds the terminal then, and who does if it does not is told.
    void signal_job(int signal) {
        const pid_t program = t_.program();
        ASSERT_GT(program, 1) << "no program";
        const pid_t job = ::getpgid(program);
        EXPECT_EQ(t_.foreground_group(), job) << "the terminal is not the job's; the shell is " << t_.pid() << ":\n"
                                              << t_.screen();
        ::kill(-job, signal);
    }
    std::size_t mark() const { return t_.screen().size(); }
    // A file of the session's folder ($D in the shell).
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    Terminal& terminal() { return t_; }
    Gates& gates() { return *gates_; }
    // The program's main thread waits on a condition that holds.
    bool main_thread(bool (*waits_in)(long call)) {
        return blocked::wait_until([&] {
            pid_t job = t_.program();
            return job && waits_in(blocked::call_of(blocked::task(job)).number);
        });
    }

private:
    std::string dir_;
    std::unique_ptr<Gates> gates_;
    Terminal t_;
    int marks_ = 0;
};

struct Scenario {
    const char* name;
    std::function<void(Session&)> run;
    std::vector<std::string> pauses = {};  // the points the program pauses at
    std::vector<std::string> shells = {"bash", "dash"};
};

const std::vector<std::string> every_shell = {"bash", "dash", "zsh", "mksh", "ksh", "busybox",
                                              "dash_from_bash", "busybox_from_bash", "bash_from_bash"};
// The shells that give their commands the mode they had before, whatever a
// job that SIGSTOP stopped left at their prompt once it is continued; the
// others take that mode for their own.
const std::vector<std::string> keeping_shells = {"bash", "dash", "zsh", "mksh", "ksh", "dash_from_bash",
                                                 "bash_from_bash"};
const std::vector<std::string> adopting_shells = {"busybox", "busybox_from_bash"};

// What the job's main thread waits in: a poll on the terminal, or, as a
// background job whose keys are not its own, a poll on no descriptor of
// the terminal, only for a change or for the time to look at it again.
enum class Wait { Other, Keys, Background };
Wait wait_of(pid_t job) {
    const blocked::Call c = blocked::call_of(blocked::task(job));
    if (!blocked::is_poll(c.number)) return Wait::Other;
    std::vector<pollfd> fds = blocked::polled(job, c);
    if (fds.empty()) return Wait::Other;
    // The keyboard is /dev/tty, or the terminal opened anew by its name.
    const bool keys = std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) {
        const std::string file = p.fd >= 0 ? blocked::file_of(job, p.fd) : "";
        return file == "/dev/tty" || file.rfind("/dev/pts/", 0) == 0;
    });
    return keys ? Wait::Keys : Wait::Background;
}
bool in_background_wait(pid_t job) { return wait_of(job) == Wait::Background; }

// The process's state letter as /proc tells it; 0 once it is gone.
char state_of(pid_t pid) { return blocked::stat_of(pid).state; }
bool stopped(pid_t pid) { return state_of(pid) == 'T'; }
bool ended(pid_t pid) { return state_of(pid) == 0 || state_of(pid) == 'Z'; }

// A job stopped in the background is the shell's to notice in its own time,
// and its bg or fg sends no continue to a job it still takes for running:
// asked until its jobs tell of the stop (zsh's word for it is "suspended").
void shell_knows_it_stopped(Session& s) {
    EXPECT_TRUE(blocked::wait_until([&] {
        const std::size_t from = s.mark();
        s.command("jobs");
        const std::string told = s.terminal().screen().substr(from);
        return told.find("Stopped") != std::string::npos || told.find("suspended") != std::string::npos;
    })) << "the shell did not notice the stop:\n" << s.terminal().screen();
}

// The job waits in the background for its terminal: a state no event tells of.
void wait_in_background(Session& s) {
    EXPECT_TRUE(blocked::wait_until([&] {
        pid_t job = s.terminal().program();
        return job && in_background_wait(job);
    })) << "the job does not wait in the background";
}

// Brought back to the foreground, the job takes the terminal again; one key
// then ends its wait, and the terminal is as it was.
// The wait takes the terminal (not the mode alone: bash's line editor, at a
// prompt after a wait that ended, has no canonical mode and no echo
// either); one key ends it with 0, and the shell's next command sees the
// mode it had before.
void one_key_ends_the_taken_wait(Session& s, const std::string& before) {
    EXPECT_TRUE(s.terminal().wait_for_key_wait()) << "the key wait did not take the terminal";
    s.one_key_ends_the_wait();
    EXPECT_EQ(s.last_status(), "0");
    EXPECT_EQ(s.settings("after"), before);
}

void fg_then_one_key(Session& s, const std::string& before) {
    s.type_then("fg\r", "IN");  // the job's command, as the shell shows it
    one_key_ends_the_taken_wait(s, before);
}

void ctrl_z(Session& s) { s.terminal().type("\x1a"); }
void sigstop(Session& s) { s.signal_job(SIGSTOP); }

// Stopped in its wait, let go on in the background, then brought back. A
// stop by SIGSTOP gives no warning: the terminal is still in the key mode
// when the job finds itself in the background. And bash's fg of a running
// job sends no signal: the wait must see by itself that the terminal is its
// own again.
auto stop_bg_fg(void (*stop)(Session&)) {
    return [=](Session& s) {
        std::string before = s.settings("before");
        s.start_in_key_wait();
        std::size_t from = s.mark();
        stop(s);
        EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
        s.command("bg");
        wait_in_background(s);
        EXPECT_EQ(s.settings("in background"), before) << "the terminal was not given back";
        fg_then_one_key(s, before);
    };
}

// A job stopped in the background and brought back with fg waits for its
// key, even when its main thread wakes while the signal thread has not yet
// taken the terminal again (the pause holds it just after the continue).
void stopped_background_job_then_fg(Session& s) {
    std::string before = s.settings("before");
    s.terminal().type("\"$W\" < \"$IN\" > /dev/null &\r");
    wait_in_background(s);
    pid_t job = s.terminal().program();
    s.command("kill -TSTP %1");
    EXPECT_TRUE(blocked::wait_until([&] { return stopped(job); })) << "the job did not stop";
    shell_knows_it_stopped(s);
    s.terminal().type("fg\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the job did not come back from its stop: its state " << state_of(job)
                                      << ":\n" << s.terminal().screen();
    EXPECT_TRUE(s.main_thread(blocked::is_lock_wait)) << "the main thread went on with the stop half undone";
    s.gates().release(0);
    one_key_ends_the_taken_wait(s, before);
}

// SIGSTOP in the key wait, then bg, with the signal thread held as it
// takes the continue: the state still says key mode. A line typed for the
// shell while a foreground command keeps it queued wakes the main thread,
// which must read whose terminal it is from the terminal and leave the
// line to the shell, not take it for its key.
void continue_held_while_a_line_comes(Session& s) {
    std::string before = s.settings("before");
    const std::string go = s.path("go");
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    s.start_in_key_wait();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    pid_t job = s.terminal().program();
    s.terminal().type("bg; cat \"$D/go\"\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the continue was not taken";
    s.terminal().type("echo \"[typed $((1+1))]\"\r");
    EXPECT_TRUE(blocked::wait_until([&] { return ended(job) || in_background_wait(job); }));
    EXPECT_FALSE(ended(job)) << "the job took the shell's line for its key and ended";
    s.gates().release(0);
    int writer = -1;
    EXPECT_TRUE(blocked::wait_until([&] { return (writer = ::open(go.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    if (writer >= 0) ::close(writer);
    EXPECT_TRUE(s.terminal().wait_for("[typed 2]", 10000, from)) << s.terminal().screen().substr(from);
    fg_then_one_key(s, before);
}

// A stop that comes as the key wait begins: the signal thread is held just
// before the stop, and the main thread let go to take the terminal. The
// process must not stop in the key mode.
void stop_as_the_key_wait_begins(Session& s) {
    std::string before = s.settings("before");
    s.terminal().type("\"$W\" < \"$IN\"\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the key wait did not begin";
    s.shell_waits_for_the_job();
    s.signal_job(SIGTSTP);
    ASSERT_TRUE(s.gates().reached(1)) << "the stop did not begin";
    s.gates().release(0);
    EXPECT_TRUE(blocked::wait_until([&] {
        pid_t job = s.terminal().program();
        return in_key_mode(s.terminal().settings()) ||
               (job && blocked::is_lock_wait(blocked::call_of(blocked::task(job)).number));
    })) << "the main thread neither took the terminal nor waited for the stop";
    std::size_t from = s.mark();
    s.gates().release(1);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    EXPECT_EQ(s.settings("stopped"), before) << "the process stopped in the key mode";
    fg_then_one_key(s, before);
}

// SIGALRM in the key wait while the main thread looks at the terminal: the
// signal thread is held between putting the terminal back and the signal's
// default action, and a line typed wakes a main thread that sleeps in the
// keyboard's poll. The run must still die of the signal.
void alarm_while_the_main_thread_looks(Session& s) {
    std::string before = s.settings("before");
    s.start_in_key_wait();
    std::size_t from = s.mark();
    s.signal_job(SIGALRM);
    ASSERT_TRUE(s.gates().reached(0)) << "the signal was not taken";
    s.terminal().type("\r");
    EXPECT_TRUE(s.main_thread(blocked::is_signal_wait)) << "the main thread did not leave the end to the signal";
    s.gates().release(0);
    EXPECT_TRUE(s.terminal().wait_for(shell_prompt, 10000, from));
    EXPECT_EQ(s.last_status(), std::to_string(128 + SIGALRM)) << "it did not die of the signal";
    EXPECT_EQ(s.terminal().screen().find("runerr:"), std::string::npos) << "a report";
    EXPECT_EQ(s.settings("after"), before);
}

// A stopped job is brought back with fg, and then one key ends its wait.
auto stop_then_fg(const std::function<void(Session&)>& stop, const char* shown) {
    return [=](Session& s) {
        std::string before = s.settings("before");
        s.start_in_key_wait();
        std::size_t from = s.mark();
        stop(s);
        EXPECT_TRUE(s.terminal().wait_for(shown, 10000, from)) << s.terminal().screen().substr(from);
        EXPECT_EQ(s.settings("stopped"), before) << "the terminal was not given back before the stop";
        s.type_then("fg\r", "IN");  // the job's command, as the shell shows it
        s.one_key_ends_the_wait();
        EXPECT_EQ(s.last_status(), "0");
        EXPECT_EQ(s.settings("after"), before);
    };
}

auto ended_by(int signal) {
    return [=](Session& s) {
        std::string before = s.settings("before");
        s.start_in_key_wait();
        std::size_t from = s.mark();
        s.signal_job(signal);
        EXPECT_TRUE(s.terminal().wait_for(shell_prompt, 10000, from));
        EXPECT_EQ(s.last_status(), std::to_string(128 + signal)) << "it did not die of the signal";
        EXPECT_EQ(s.terminal().screen().find("runerr:"), std::string::npos) << "a report";
        EXPECT_EQ(s.settings("after"), before);
    };
}

// Started in the background, it reaches the key wait there without touching
// the terminal, and keys typed meanwhile are the shell's.
void background_then_fg(Session& s) {
    std::string before = s.settings("before");
    s.type_then("\"$W\" < \"$IN\" &\r", "Apasa orice tasta");
    s.command("echo typed while it waits in the background");
    std::size_t from = s.mark();
    s.command("jobs");
    EXPECT_NE(s.terminal().screen().find("Running", from), std::string::npos) << s.terminal().screen().substr(from);
    EXPECT_EQ(s.settings("during"), before) << "the background job changed the terminal";
    s.type_then("fg\r", "IN");  // the job's command, as the shell shows it
    s.one_key_ends_the_wait();
    EXPECT_EQ(s.last_status(), "0");
    EXPECT_EQ(s.settings("after"), before);
}

// An event sent to a background job in its wait is handled at once.
auto background_event(const char* signal, const char* word) {
    return [=](Session& s) {
        std::string before = s.settings("before");
        s.type_then("\"$W\" < \"$IN\" &\r", "Apasa orice tasta");
        EXPECT_TRUE(blocked::wait_until([&] {
            pid_t job = s.terminal().program();
            return job && in_background_wait(job);
        })) << "the job is not in its key wait";
        s.command("kill -" + std::string(signal) + " %1");
        EXPECT_TRUE(s.terminal().wait_for(report_lines::event(word)));
        EXPECT_EQ(s.settings("after"), before);
    };
}

// The terminal's end-of-file key ends the wait and nothing else: left
// queued, it would end the shell.
void eof_key_ends_only_the_wait(Session& s) {
    std::string before = s.settings("before");
    s.start_in_key_wait();
    s.type_then("\x04", shell_prompt);
    EXPECT_EQ(s.last_status(), "0");
    s.command("echo the shell still runs");
    EXPECT_EQ(s.settings("after"), before);
}

// A second job at the same terminal: job A in its key wait, stopped by
// SIGSTOP; job B, the same command, started in the foreground to its own
// key wait. Returns A.
pid_t stop_then_start_another(Session& s) {
    s.start_in_key_wait();
    const pid_t a = s.terminal().program();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    s.type_then("\"$W\" < \"$IN\"\r", "Apasa orice tasta");
    EXPECT_TRUE(blocked::wait_until([&] {
        const pid_t b = s.terminal().foreground_group();
        return b > 1 && b != a && b != s.terminal().pid() && wait_of(b) == Wait::Keys;
    })) << "the second job did not reach its key wait";
    return a;
}

// A continued in the background while B holds the terminal: B's mode may
// be byte for byte A's, and is B's all the same. B's key ends B's wait,
// then A, brought back, takes the terminal, and gives back the mode it
// found as its wait began.
void continued_beside_another_job(Session& s) {
    std::string before = s.settings("before");
    const pid_t a = stop_then_start_another(s);
    ::kill(a, SIGCONT);
    EXPECT_TRUE(blocked::wait_until([&] { return in_background_wait(a); })) << "the continue was not taken";
    EXPECT_TRUE(in_key_mode(s.terminal().settings())) << "the job in the background changed the other's mode";
    s.one_key_ends_the_wait();
    EXPECT_EQ(s.last_status(), "0");
    fg_then_one_key(s, before);
}

// A continued from outside while the shell holds the terminal (under dash,
// in A's key mode, which SIGSTOP left there), held as it gives that mode
// back, after its look found the shell there; meanwhile B, started without
// pauses, takes the terminal and sets its own key mode, byte for byte A's.
// A's change then writes over B's mode: A must see it and set B's again, or
// B's key never shows alone and B's wait never ends.
void continued_as_another_job_starts(Session& s) {
    const std::string before = s.settings("before");
    s.start_in_key_wait();
    const pid_t a = s.terminal().program();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    ::kill(a, SIGCONT);
    ASSERT_TRUE(s.gates().reached(0)) << "the continue did not give the mode back";
    s.type_then("WRAP16_PAUSE= \"$W\" < \"$IN\"\r", "Apasa orice tasta");
    EXPECT_TRUE(blocked::wait_until([&] {
        const pid_t b = s.terminal().foreground_group();
        return b > 1 && b != a && wait_of(b) == Wait::Keys;
    })) << "the second job did not reach its key wait";
    s.gates().release(0);
    EXPECT_TRUE(blocked::wait_until([&] { return in_background_wait(a); })) << "the continue was not taken";
    EXPECT_TRUE(in_key_mode(s.terminal().settings())) << "the job in the background left the other's mode replaced";
    s.one_key_ends_the_wait();
    EXPECT_EQ(s.last_status(), "0");
    fg_then_one_key(s, before);
}

// A ended by a signal while B holds the terminal: the signal is taken as A
// is continued, while it may still believe it is in key mode. B's mode is
// left alone; B's key ends its wait and B puts back the mode it found
// (under dash, A's key mode, which SIGSTOP left at the prompt).
void ended_beside_another_job(Session& s) {
    const pid_t a = stop_then_start_another(s);
    ::kill(a, SIGTERM);
    ::kill(a, SIGCONT);
    EXPECT_TRUE(blocked::wait_until([&] { return ended(a); })) << "the signal did not end the job";
    EXPECT_TRUE(in_key_mode(s.terminal().settings())) << "the job ended in the background changed the other's mode";
    s.one_key_ends_the_wait();
    EXPECT_EQ(s.last_status(), "0");
}

// The program started with SIGCONT ignored, stopped by SIGSTOP, and the
// shell's mode put back meanwhile (bash does so itself; under dash the
// test does): only the continue can tell the wait to take the terminal
// again, and it comes all the same.
void continue_ignored_by_the_shell(Session& s) {
    std::string before = s.settings("before");
    s.type_then("( trap \"\" CONT; exec \"$W\" < \"$IN\" )\r", "Apasa orice tasta");
    EXPECT_TRUE(s.terminal().wait_for_key_wait()) << "the key wait did not take the terminal";
    s.shell_waits_for_the_job();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    s.command("stty \"$(cat \"$D/before\")\"");
    fg_then_one_key(s, before);
}

// SIGSTOP between the wait's setting of its key mode and its reading of it
// back (the pause holds it there), and the shell's mode put back meanwhile
// (bash does so itself; under dash the test does): what is read back after
// the continue is the shell's mode, not a sign of a terminal that would not
// take the key mode. Brought back, the job waits for its key.
void stopped_as_the_key_mode_is_read_back(Session& s) {
    std::string before = s.settings("before");
    s.terminal().type("\"$W\" < \"$IN\"\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the key wait did not set its mode";
    EXPECT_TRUE(in_key_mode(s.terminal().settings())) << "the key mode was not set before it was read back";
    s.shell_waits_for_the_job();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    s.command("stty \"$(cat \"$D/before\")\"");
    s.gates().release(0);
    fg_then_one_key(s, before);
}

// A continue taken while the job is still the foreground job: the signal
// thread is held as it has found itself in the foreground (brought back
// with fg) and reads the mode, and the job is stopped again and continued
// in the background meanwhile. The change it then asks is refused by the
// kernel in the same call that would make it: the terminal never shows the
// key mode under the shell's prompt, and the wait goes on in the
// background. (bash's line editor sets a mode of its own at the prompt,
// never the key mode: it leaves Return as it comes.)
void continue_taken_before_the_shell_took_the_terminal(Session& s) {
    std::string before = s.settings("before");
    s.start_in_key_wait();
    const struct termios key_mode = s.terminal().settings();
    const pid_t job = s.terminal().program();
    std::size_t from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    s.terminal().type("fg\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the continue did not find the job in the foreground:\n"
                                      << s.terminal().screen().substr(from);
    from = s.mark();
    sigstop(s);
    EXPECT_TRUE(s.terminal().wait_for("Stopped", 10000, from)) << s.terminal().screen().substr(from);
    s.command("bg");
    EXPECT_TRUE(blocked::wait_until([&] { return !stopped(job); })) << "bg did not continue the job";
    s.gates().release(0);
    EXPECT_TRUE(blocked::wait_until([&] {
        return in_background_wait(job) && !same_settings(s.terminal().settings(), key_mode);
    })) << "the wait kept its key mode while the shell holds the terminal";
    fg_then_one_key(s, before);
}

// The sequences below hold under every shell: they wait for what the kernel
// tells (the shell waiting for its job, a process stopped, the terminal's
// holder, the key wait), never for a shell's own words.

// Stopped, as the kernel tells, and the terminal with someone else.
void wait_stopped(Session& s, pid_t job) {
    pid_t holder = 0;
    EXPECT_TRUE(blocked::wait_until([&] {
        holder = s.terminal().foreground_group();
        return stopped(job) && holder > 1 && holder != ::getpgid(job);
    })) << "the job did not stop: its state " << state_of(job) << ", its group " << ::getpgid(job)
        << ", the terminal's " << holder << ", the shell " << s.terminal().pid() << ":\n"
        << s.terminal().screen();
}

// Brought back with fg: the wait takes the terminal, one key ends it with 0,
// and the shell's next command sees the mode it had before.
void fg_any_shell(Session& s, const std::string& before) {
    s.terminal().type("fg\r");
    one_key_ends_the_taken_wait(s, before);
}

// A command typed at the shell while the job is stopped, what it does to the
// job, and whether the shell's next command must see its mode of before.
struct Step {
    std::string command;
    enum class Job { Stops, Runs, Ends } job;
    bool mode_kept = true;
};
const Step stop_job = {"kill -STOP %1", Step::Job::Stops};
const Step continue_job = {"kill -CONT %1", Step::Job::Runs};
const Step bg = {"bg", Step::Job::Runs};
const Step end_job = {"kill %1", Step::Job::Ends};

// Stopped in the key wait by stop(), then the steps in turn; fg and a key
// last, unless a step ended the job. SIGSTOP gives no warning: what the
// shell's prompt sees until the job is continued is the shell's affair.
auto stop_then(void (*stop)(Session&), std::vector<Step> steps) {
    return [=](Session& s) {
        const std::string before = s.settings("before");
        // After Ctrl+Z the shell's mode is checked at once.
        if (stop == ctrl_z) s.start_in_key_wait_once_the_shell_waits();
        else s.start_in_key_wait();
        const pid_t job = s.terminal().program();
        stop(s);
        wait_stopped(s, job);
        if (stop == ctrl_z) {
            EXPECT_EQ(s.settings("stopped"), before) << "the mode after the stop";
        }
        for (const Step& step : steps) {
            s.command(step.command);
            switch (step.job) {
                case Step::Job::Stops:
                    wait_stopped(s, job);
                    shell_knows_it_stopped(s);
                    continue;
                case Step::Job::Runs:
                    EXPECT_TRUE(blocked::wait_until([&] { return !stopped(job); })) << step.command;
                    wait_in_background(s);
                    break;
                case Step::Job::Ends:
                    EXPECT_TRUE(blocked::wait_until([&] { return ended(job); })) << step.command;
                    break;
            }
            if (step.mode_kept) {
                EXPECT_EQ(s.settings("after step"), before) << "the mode after " << step.command;
            }
        }
        if (!ended(job)) fg_any_shell(s, before);
    };
}

// busybox sh's line editor takes the mode it finds at its prompt for the one
// to give its commands, and a continue may reach the shell's prompt before
// the job can give its mode back: the shell's commands may then see the key
// mode, until the mode is set again. The wait itself still ends with one key.
const Step mode_set_again = {"stty \"$(cat \"$D/before\")\"", Step::Job::Runs};

// Ctrl+Z in the key wait, then the shell that holds the stopped job hangs up
// (as when its window is closed): the job is sent SIGHUP and continued, by
// its shell or, as its group is orphaned, by the kernel. The run ends with 2
// and the window-CLOSE report. A shell that catches SIGHUP and SIGTERM (bash
// ends its stopped jobs with SIGTERM as it exits) waits for the program and
// keeps its status.
// The status and report that the program's wrapper kept in $D.
void expect_closed_window(Session& s) {
    std::string status;
    EXPECT_TRUE(blocked::wait_until([&] { return !(status = read_text(s.path("status"))).empty(); }))
        << "the program did not end";
    EXPECT_EQ(status, "2\n");
    const std::string err = read_text(s.path("err"));
    EXPECT_EQ(err.substr(0, err.find('\r')), report_lines::event("window-CLOSE")) << err;
}

void close_the_window(Session& s) { s.terminal().hang_up(); }
// The group holding the terminal is the shell's, which leads it. Sent once
// the shell waits at its prompt: bash was seen to outlive a SIGHUP that
// came before it was back there from the stopped job.
void hang_up_the_shell(Session& s) {
    const pid_t shell = s.terminal().foreground_group();
    ASSERT_GT(shell, 1) << "no group holds the terminal";
    EXPECT_TRUE(blocked::wait_until([&] {
        return blocked::is_input_wait(blocked::call_of(blocked::task(shell)).number);
    })) << "the shell does not wait at its prompt";
    ::kill(shell, SIGHUP);
}

auto stopped_job_whose_shell_hangs_up(void (*hang_up)(Session&)) {
    return [=](Session& s) {
        s.type_then("sh -c 'trap : HUP TERM; \"$W\" < \"$IN\" 2> \"$D/err\"; echo $? > \"$D/status\"'\r",
                    "Apasa orice tasta");
        EXPECT_TRUE(s.terminal().wait_for_key_wait()) << "the key wait did not take the terminal";
        s.shell_waits_for_the_job();
        const pid_t job = s.terminal().program();
        ctrl_z(s);
        wait_stopped(s, job);
        hang_up(s);
        expect_closed_window(s);
    };
}

// The wait looked and found the terminal its own, and is held just before
// it sets its mode; meanwhile it is stopped and continued in the
// background. The change must not come from the background: the shell's
// mode stays under its prompt, and the wait goes on in the background. A
// mode set all the same is read back at once (the second pause holds it
// there, in sight, where the shell could otherwise soon put its own back);
// refused, the mode is next read back when fg lets the wait take the
// terminal.
void stop_between_the_look_and_the_change(Session& s) {
    const std::string before = s.settings("before");
    s.terminal().type("\"$W\" < \"$IN\"\r");
    ASSERT_TRUE(s.gates().reached(0)) << "the key wait did not come to its change";
    s.shell_waits_for_the_job();
    // The mode it is about to set: the shell's for its commands, made the key mode.
    struct termios key_mode = s.terminal().settings();
    key_mode.c_lflag &= ~(ICANON | ECHO);
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    const pid_t job = s.terminal().program();
    sigstop(s);
    wait_stopped(s, job);
    s.command("bg");
    EXPECT_TRUE(blocked::wait_until([&] { return !stopped(job); })) << "bg did not continue the job";
    s.gates().release(0);
    bool shown = false;
    EXPECT_TRUE(blocked::wait_until([&] {
        shown = same_settings(s.terminal().settings(), key_mode);
        return shown || in_background_wait(job);
    })) << "the job does not wait in the background";
    ASSERT_FALSE(shown) << "the job set its mode from the background";
    EXPECT_EQ(s.settings("in background"), before);
    s.terminal().type("fg\r");
    EXPECT_TRUE(s.gates().reached(1)) << "fg did not let the wait set its mode";
    s.gates().release(1);
    one_key_ends_the_taken_wait(s, before);
}

// Running in the background, disowned, and its shell leaves: the terminal
// hangs up and is no longer the job's, though no SIGHUP reaches it. That is
// the closed window all the same: 2 and the window-CLOSE report.
void disowned_job_whose_shell_leaves(Session& s) {
    s.type_then("sh -c '\"$W\" < \"$IN\" 2> \"$D/err\"; echo $? > \"$D/status\"' &\r", "Apasa orice tasta");
    wait_in_background(s);
    s.terminal().type("disown; exit\r");
    expect_closed_window(s);
}

const Scenario scenarios[] = {
    {"CtrlZThenFgThenOneKey", stop_then_fg([](Session& s) { s.terminal().type("\x1a"); }, "Stopped")},
    {"SigttinThenFgThenOneKey", stop_then_fg([](Session& s) { s.signal_job(SIGTTIN); }, "Stopped")},
    {"SigttouThenFgThenOneKey", stop_then_fg([](Session& s) { s.signal_job(SIGTTOU); }, "Stopped")},
    {"SigtermInTheKeyWait", ended_by(SIGTERM)},
    {"SigalrmInTheKeyWait", ended_by(SIGALRM)},
    {"BackgroundJobThenFgThenOneKey", background_then_fg},
    {"InterruptToABackgroundJob", background_event("INT", "control-C")},
    {"HangUpToABackgroundJob", background_event("HUP", "window-CLOSE")},
    {"EndOfFileKeyEndsOnlyTheWait", eof_key_ends_only_the_wait},
    {"CtrlZThenBgThenFgThenOneKey", stop_bg_fg(ctrl_z)},
    {"SigstopThenBgThenFgThenOneKey", stop_bg_fg(sigstop)},
    {"TstpToABackgroundJobThenFg", stopped_background_job_then_fg, {"sigaction@" + std::to_string(SIGTSTP) + "#2"}},
    {"BgWithTheContinueHeldWhileALineComes", continue_held_while_a_line_comes,
     {"sigwait@" + std::to_string(SIGCONT) + "#1"}},
    {"StopAsTheKeyWaitBegins", stop_as_the_key_wait_begins,
     {"open@/dev/tty#1", "sigaction@" + std::to_string(SIGTSTP) + "#1"}},
    {"AlarmWhileTheMainThreadLooks", alarm_while_the_main_thread_looks,
     {"sigaction@" + std::to_string(SIGALRM) + "#1"}},
    {"ContinuedBesideAnotherJob", continued_beside_another_job},
    {"EndedBesideAnotherJob", ended_beside_another_job},
    // The continue's give-back is A's first change made with SIGTTOU blocked.
    {"ContinuedAsAnotherJobStarts", continued_as_another_job_starts, {"tcsetattr@back#1"},
     {"dash", "dash_from_bash"}},
    {"ContinueIgnoredByTheShell", continue_ignored_by_the_shell},
    // The wait's start reads the mode twice: the mode before ours, then ours back.
    {"SigstopAsTheKeyModeIsReadBack", stopped_as_the_key_mode_is_read_back, {"tcgetattr#2"}},
    // The third tcgetattr is the first continue's, after it found whose the
    // terminal is (the wait's start makes two).
    {"ContinueTakenBeforeTheShellTookTheTerminal", continue_taken_before_the_shell_took_the_terminal,
     {"tcgetattr#3"}},
    {"CtrlZFg", stop_then(ctrl_z, {}), {}, every_shell},
    {"StopContinueFg", stop_then(sigstop, {continue_job}), {}, keeping_shells},
    {"StopBgFg", stop_then(sigstop, {bg}), {}, keeping_shells},
    {"StopContinueStopBgFg", stop_then(sigstop, {continue_job, stop_job, bg}), {}, keeping_shells},
    {"StopContinueKill", stop_then(sigstop, {continue_job, end_job}), {}, keeping_shells},
    {"StopContinueModeSetAgainFg",
     stop_then(sigstop, {{continue_job.command, Step::Job::Runs, false}, mode_set_again}), {}, adopting_shells},
    {"StopBgModeSetAgainFg", stop_then(sigstop, {{bg.command, Step::Job::Runs, false}, mode_set_again}), {},
     adopting_shells},
    {"StoppedJobWhenTheWindowCloses", stopped_job_whose_shell_hangs_up(close_the_window), {}, every_shell},
    {"StoppedJobWhoseShellIsSentHangUp", stopped_job_whose_shell_hangs_up(hang_up_the_shell), {},
     {"bash", "zsh", "mksh", "dash_from_bash", "busybox_from_bash", "bash_from_bash"}},
    {"DisownedJobWhoseShellLeaves", disowned_job_whose_shell_leaves, {}, {"bash", "zsh", "ksh"}},
    {"StopBetweenTheLookAndTheChange", stop_between_the_look_and_the_change,
     {"tcsetattr@key#1", "tcgetattr#2"},
     {"bash", "dash", "busybox", "dash_from_bash"}},
};

// (shell, scenario): each scenario under the shells it names.
using ShellRow = std::pair<std::size_t, std::size_t>;

std::vector<ShellRow> shell_rows() {
    std::vector<ShellRow> all;
    for (std::size_t j = 0; j < std::size(scenarios); ++j)
        for (std::size_t i = 0; i < std::size(shells); ++i)
            if (std::find(scenarios[j].shells.begin(), scenarios[j].shells.end(), shells[i].name) !=
                scenarios[j].shells.end())
                all.emplace_back(i, j);
    return all;
}

class JobControl : public ::testing::TestWithParam<ShellRow> {};

TEST_P(JobControl, TerminalGivenBackAndTakenAgain) {
    if (under_wine())
        GTEST_SKIP() << "job control and Unix signals are the Linux build's; under wine they reach wine's "
                        "processes, not the program";
    const Shell& shell = shells[GetParam().first];
    const Scenario& scenario = scenarios[GetParam().second];
    if (!scenario.pauses.empty() && pausable_program().empty())
        GTEST_SKIP() << "the pausable program is the native build's";
    if (!installed(shell)) GTEST_SKIP() << shell.name << ": a shell this machine does not have";
    Session s(shell, std::string(shell.name) + "-" + scenario.name, scenario.pauses);
    scenario.run(s);
}

std::string test_name(const ::testing::TestParamInfo<ShellRow>& info) {
    return std::string(shells[info.param.first].name) + "_" + scenarios[info.param.second].name;
}

INSTANTIATE_TEST_SUITE_P(Shells, JobControl, ::testing::ValuesIn(shell_rows()), test_name);

}  // namespace
}  // namespace e2e
