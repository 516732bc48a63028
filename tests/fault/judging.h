// What the sweeps of both systems share: a report taken apart, the ends a
// faulted run may have, the sessions both run, the steps every judgement
// takes, and the sweep of one kind of call. Each system adds its own rules
// for the calls only it makes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crlf_lines.h"
#include "report_lines.h"
#include "session.h"
#include "traceback_layout.h"

namespace wrap16::fault {

// How a run without a fault ends: its exit status and first report line.
struct Expected {
    int status;
    std::string message;  // empty: standard error stays empty
};

// A report taken apart: system-text line, message line, traceback rows and
// whether the walk broke off after them.
struct Report {
    std::string system, message;
    std::size_t rows = 0;
    bool broken = false;
    bool names_program = false;  // a row's image is the program
    std::string flaw;            // why this is not one well-formed report
    bool whole_trace() const { return rows > 0 && !broken; }
};

// program: the image name its rows show, as "wrap16" or "wrap16.exe".
inline Report parse_report(const std::string& err, const std::string& program) {
    Report r;
    if (err.empty()) return r;
    std::vector<std::string> lines = crlf_lines(err);
    std::size_t i = 0;
    auto is_message = [](const std::string& l) {
        return l.rfind("runerr: severe (", 0) == 0 || l.rfind("runerr: error (", 0) == 0;
    };
    if (lines.size() > 1 && !is_message(lines[0]) && lines[0].rfind("runerr: ", 0) == 0) r.system = lines[i++];
    if (i == lines.size() || !is_message(lines[i])) {
        r.flaw = "no message line";
        return r;
    }
    r.message = lines[i++];
    std::size_t end = lines.size();
    if (end >= i + 2 && lines[end - 2].empty() && lines[end - 1] == traceback_layout::broken_walk) {
        r.broken = true;
        end -= 2;
    }
    if (i == end) {
        if (!r.broken) r.flaw = "no traceback";
        return r;
    }
    if (lines[i] != traceback_layout::header) {
        r.flaw = "no traceback header";
        return r;
    }
    for (++i; i < end; ++i, ++r.rows) {
        if (!traceback_layout::is_row(lines[i])) {
            r.flaw = "not a traceback row: \"" + lines[i] + "\"";
            return r;
        }
        r.names_program = r.names_program || traceback_layout::names_image(lines[i], program);
    }
    if (r.rows == 0) r.flaw = "a traceback header without rows";
    return r;
}

// The injector's log line: "kind N detail error [the system's text]".
struct Fault {
    std::string kind;
    long n = 0, detail = 0;
    unsigned long error = 0;
    std::string text;  // the system's text for the error, where logged
};

inline Fault parse_fault(const std::string& line) {
    Fault f;
    std::istringstream s(line);
    s >> f.kind >> f.n >> f.detail >> f.error;
    std::getline(s >> std::ws, f.text);
    return f;
}

// Where a run may have stopped writing: between records only.
inline bool whole_records(const std::string& out, const std::string& full) {
    if (full.compare(0, out.size(), out) != 0) return false;
    if (out.empty()) return true;
    return out.ends_with("\r\n") || out.ends_with(" Integer(2): ");
}

using report_lines::no_system_text;
using report_lines::severe;
using report_lines::system_line;

// The same end as the run without a fault.
inline std::string same_end(const Outcome& ref, const Outcome& o, const Report& rr, const Report& r) {
    if (o.status != ref.status) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(ref.status);
    if (o.out != ref.out) return "standard output differs from the run without a fault";
    if (r.system != rr.system || r.message != rr.message || r.broken != rr.broken || (r.rows == 0) != (rr.rows == 0))
        return "the report differs from the run without a fault";
    return "";
}

// A report of its own for the failed call.
inline std::string failure_end(const Outcome& ref, const Outcome& o, const Report& r, int number,
                               const std::string& system, const std::string& message) {
    if (o.status != number) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(number);
    if (r.system != system) return "system-text line \"" + r.system + "\", not \"" + system + "\"";
    if (r.message != message) return "message line \"" + r.message + "\", not \"" + message + "\"";
    if (!r.whole_trace()) return "no whole traceback";
    if (!whole_records(o.out, ref.out)) return "standard output is not whole records of the run without a fault";
    return "";
}

// Empty when either end is met; else why neither is.
inline std::string either(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() ? "" : a + "; or " + b;
}

// The report itself is lost; the run ends all the same.
inline std::string lost_report_end(const Outcome& ref, const Outcome& o) {
    if (o.status != ref.status || !o.err.empty()) return "a lost report must leave the exit status alone";
    return o.out == ref.out ? "" : "standard output differs";
}

inline std::string describe(const Outcome& o) {
    return "fault: " + o.fault + "status: " + std::to_string(o.status) + "\nstandard output:\n" + o.out +
           "\nstandard error:\n" + o.err;
}

// The sessions both systems run: answers from a file (with a range
// message), from a pipe, an answer that is no number, and standard output
// on a full device; each with how it ends without a fault. Where there is
// a terminal, the key is typed ahead, or for the pipe once the wait has
// begun; a run with no terminal (under wine) has no key wait.
struct Session {
    Scenario scenario;
    Expected end;
};

inline std::vector<Session> common_sessions() {
    using In = Scenario::In;
    using Out = Scenario::Out;
    using Key = Scenario::Key;
    return {
        {{"file", "5\n40000\n-1\n0\n", In::File, Out::File, Key::Ahead}, {0, ""}},
        {{"pipe", "7\n0\n", In::Pipe, Out::File, Key::DuringWait}, {0, ""}},
        {{"error", "5\nabc\n", In::File, Out::File, Key::Ahead}, {59, severe(59)}},
        {{"full", "5\n0\n", In::File, Out::Full, Key::Ahead}, {38, severe(38)}},
    };
}

// One faulted run before its judge: the run without the fault and this
// one, their reports taken apart, and the fault the injector logged. A
// system's rules may change what is expected of the report (rr) where the
// fault takes a part of it away.
struct Judged {
    const Outcome& ref;
    const Outcome& o;
    Report rr, r;
    Fault f;

    std::string same() const { return same_end(ref, o, rr, r); }
    std::string failed(int number, const std::string& system, const std::string& message) const {
        return failure_end(ref, o, r, number, system, message);
    }
    std::string read_failed(const std::string& system) const { return failed(39, system, severe(39)); }
    std::string lost() const { return lost_report_end(ref, o); }
};

// A system's own rules: a verdict for the calls it knows (empty when the
// run ended as the failed call allows; else why not), or none, and the
// rules both systems share decide.
using Rules = std::function<std::optional<std::string>(Judged&)>;

// Empty when the run ended as the failed call allows; else why not.
inline std::string judge(const Outcome& ref, const Outcome& o, const std::string& program, const Rules& rules) {
    if (o.hung) return "hang";
    if (o.status >= 128) return "killed by signal " + std::to_string(o.status - 128);
    Judged j{ref, o, parse_report(ref.err, program), parse_report(o.err, program), parse_fault(o.fault)};
    if (!j.r.flaw.empty()) return j.r.flaw;
    if (std::optional<std::string> verdict = rules(j)) return *verdict;
    if (j.f.kind == "malloc") return either(j.same(), j.failed(41, "", severe(41)));
    if (j.f.kind == "realloc")
        return either(either(j.same(), j.failed(66, "", severe(66))), j.failed(98, "", severe(98)));
    return j.same();
}

// No kind of call is made endlessly often in these short sessions.
inline constexpr long max_points = 400;

// The sessions of one system, their runs without a fault (made once, when
// first asked for), and the sweep of each kind of call over them.
class Sweep {
public:
    // program: the image name the traceback rows show.
    Sweep(std::vector<Session> sessions, std::string program, Rules rules)
        : sessions_(std::move(sessions)), program_(std::move(program)), rules_(std::move(rules)) {}

    const Session& session(std::size_t i) const { return sessions_[i]; }

    const Outcome& reference(std::size_t i) {
        if (references_.empty())
            for (const Session& s : sessions_) references_.push_back(run_session(s.scenario, ""));
        return references_[i];
    }

    // Every run without a fault ends as designed: its status, its report's
    // message (one well-formed report, rows that name the program) or none,
    // the terminal as it was, and no fault logged.
    void check_references() {
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            const Outcome& o = reference(i);
            SCOPED_TRACE(sessions_[i].scenario.name);
            EXPECT_FALSE(o.hung);
            EXPECT_EQ(o.status, sessions_[i].end.status);
            EXPECT_TRUE(o.mode_kept);
            EXPECT_EQ(o.fault, "");
            Report r = parse_report(o.err, program_);
            EXPECT_EQ(r.flaw, "");
            EXPECT_TRUE(r.rows == 0 || r.names_program);
            EXPECT_EQ(r.message, sessions_[i].end.message);
        }
    }

    // Runs every session once per call of the kind, the N-th failing, N = 1,
    // 2, ... until a run meets no injected failure; each run must pass the
    // judge. Prints and saves how many failure points each session reached.
    // reached: whether the sessions must call the kind at all.
    void sweep_kind(std::string_view kind, const std::string& counts_folder, bool reached = true) {
        std::string counts;
        long total = 0;
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            const Scenario& s = sessions_[i].scenario;
            long n = 1;
            for (; n <= max_points; ++n) {
                std::string fault = std::string(kind) + ":" + std::to_string(n);
                Outcome o = run_session(s, fault);
                // Past the last call, the run is the run without a fault.
                EXPECT_EQ(judge(reference(i), o, program_, rules_), "") << s.name << ", " << fault << "\n" << describe(o);
                if (o.fault.empty()) break;
            }
            EXPECT_LE(n, max_points) << s.name;
            total += n - 1;
            counts += std::string(counts.empty() ? "" : ", ") + s.name + " " + std::to_string(n - 1);
        }
        // A kind no session reaches tests nothing: its wrap no longer catches
        // the program's calls (a header that renames the call, say).
        EXPECT_EQ(total > 0, reached) << kind << (reached ? ": no session calls it" : ": a session calls it");
        std::string line = std::string(kind) + ": " + std::to_string(total) + " failure points (" + counts + ")";
        std::cout << line << "\n";
        std::ofstream(counts_folder + "/" + std::string(kind)) << line << "\n";
    }

private:
    std::vector<Session> sessions_;
    std::string program_;
    Rules rules_;
    std::vector<Outcome> references_;
};

}  // namespace wrap16::fault
