// The program as a job of a real interactive shell with job control (bash
// and dash) at a pseudo-terminal: stopped and continued, started in the
// background, ended by signals. The settings the shell hands to a command
// must be the same before the program, while it is stopped, and after it.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>

#include "blocked_call.h"
#include "harness.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

struct Shell {
    const char* name;
    std::vector<std::string> argv;
    const char* first_command;  // what job control still needs
};

const Shell shells[] = {
    {"bash", {"bash", "--norc", "--noprofile", "-i"}, nullptr},
    {"dash", {"dash", "-i"}, "set -m"},
};

const std::string shell_prompt = "wrap16-shell$ ";

std::string make_dir(const std::string& name) {
    std::string dir = temp_path(name);
    ::mkdir(dir.c_str(), 0755);
    EXPECT_TRUE(write_text(dir + "/answers", "0\n")) << dir;
    return dir;
}

// $W the program, $IN its answers ("0": straight to the key wait), $D a
// directory for the settings.
class Session {
public:
    Session(const Shell& shell, const std::string& name)
        : dir_(make_dir(name)),
          t_(shell.argv, {"PS1=" + shell_prompt, "W=" + program_command().front(), "IN=" + dir_ + "/answers",
                          "D=" + dir_, "HISTFILE=/dev/null", "TERM=dumb", "ENV=/dev/null"}) {
        EXPECT_TRUE(t_.wait_for(shell_prompt)) << t_.screen();
        if (shell.first_command) command(shell.first_command);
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
        std::size_t at = t_.screen().find("\n[status ", from);
        return at == std::string::npos ? "none" : t_.screen().substr(at + 9, t_.screen().find(']', at) - at - 9);
    }
    // Types keys and waits for text shown after them.
    void type_then(const std::string& keys, const std::string& shown) {
        std::size_t from = mark();
        t_.type(keys);
        EXPECT_TRUE(t_.wait_for(shown, 10000, from)) << "no \"" << shown << "\" in:\n" << t_.screen().substr(from);
    }
    void start_in_key_wait() {
        type_then("\"$W\" < \"$IN\"\r", "Apasa orice tasta");
        EXPECT_TRUE(t_.wait_for_settings(in_key_mode)) << "the key wait did not take the terminal";
    }
    // One key, no line end: the wait ends and the shell prompts again.
    void one_key_ends_the_wait() { type_then(" ", shell_prompt); }
    void signal_job(int signal) {
        pid_t job = t_.foreground_group();
        ASSERT_GT(job, 1) << "no foreground job";
        ::kill(-job, signal);
    }
    std::size_t mark() const { return t_.screen().size(); }
    Terminal& terminal() { return t_; }

private:
    std::string dir_;
    Terminal t_;
    int marks_ = 0;
};

struct Scenario {
    const char* name;
    std::function<void(Session&)> run;
};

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

// A background job in its key wait: the keys are not its own, so it polls
// no descriptor, only for the time until it looks at the terminal again.
bool in_background_wait(pid_t job) {
    const blocked::Call c = blocked::call_of(blocked::task(job));
    if (!blocked::is_poll(c.number)) return false;
    std::vector<pollfd> fds = blocked::polled(job, c);
    return fds.size() == 1 && fds[0].fd < 0;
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
        EXPECT_TRUE(s.terminal().wait_for(std::string("program aborting due to ") + word + " event"));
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
};

class JobControl : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(JobControl, TerminalGivenBackAndTakenAgain) {
    if (under_wine())
        GTEST_SKIP() << "job control and Unix signals are the Linux build's; under wine they reach wine's "
                        "processes, not the program";
    const Shell& shell = shells[std::get<0>(GetParam())];
    const Scenario& scenario = scenarios[std::get<1>(GetParam())];
    Session s(shell, std::string(shell.name) + "-" + scenario.name);
    scenario.run(s);
}

std::string test_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(shells[std::get<0>(info.param)].name) + "_" + scenarios[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Shells, JobControl,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(shells))),
                                            ::testing::Range(0, static_cast<int>(std::size(scenarios)))),
                         test_name);

}  // namespace
}  // namespace e2e
