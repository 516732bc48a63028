// The input unit on a Windows pipe, made by CreatePipe or a named pipe read
// in message mode, looking ahead and by bytes: a record ends with the
// input however the pipe tells the end (a read that fails once the writer
// has gone), and a read of part of a message is no failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "console/input_unit.h"
#include "unit/unit_record.h"

namespace wrap16::console {
namespace {

enum class PipeKind { Anonymous, Messages };

using PipeRecord = UnitRecord;

struct PipeWrites {
    HANDLE writer;
    std::vector<std::string> writes;  // a message each, in message mode
};

// A write to a pipe may end only once it has been read: on a thread of
// its own, which closes the writer after the last.
DWORD WINAPI write_then_close(void* arg) {
    auto* w = static_cast<PipeWrites*>(arg);
    for (const std::string& s : w->writes) {
        DWORD wrote = 0;
        WriteFile(w->writer, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr);
    }
    CloseHandle(w->writer);
    return 0;
}

class PipeEnd : public ::testing::TestWithParam<std::tuple<PipeKind, ReadingMode>> {
protected:
    void SetUp() override { saved_ = GetStdHandle(STD_INPUT_HANDLE); }
    void TearDown() override {
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        if (reader_) CloseHandle(reader_);
    }
    // Standard input the read end of a new pipe, read the parameter's way;
    // the writes given to it, then its writer closed.
    InputUnit unit_reading(std::vector<std::string> writes) {
        HANDLE writer = nullptr;
        if (std::get<0>(GetParam()) == PipeKind::Anonymous) {
            EXPECT_TRUE(CreatePipe(&reader_, &writer, nullptr, 0));
        } else {
            const std::string name = "\\\\.\\pipe\\wrap16-unit-" + std::to_string(GetCurrentProcessId());
            writer = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
            EXPECT_NE(writer, INVALID_HANDLE_VALUE);
            reader_ = CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
            DWORD mode = PIPE_READMODE_MESSAGE;
            EXPECT_TRUE(SetNamedPipeHandleState(reader_, &mode, nullptr, nullptr));
        }
        SetStdHandle(STD_INPUT_HANDLE, reader_);
        writes_ = {writer, std::move(writes)};
        thread_ = CreateThread(nullptr, 0, write_then_close, &writes_, 0, nullptr);
        EXPECT_NE(thread_, nullptr);
        InputUnit u = make_input_unit(reinterpret_cast<platform::Handle>(reader_));
        EXPECT_EQ(u.mode, ReadingMode::LookAhead);
        EXPECT_NE(u.ahead, nullptr) << "a pipe in either mode is looked ahead in";
        if (std::get<1>(GetParam()) != ReadingMode::LookAhead) u.ahead.reset();
        u.mode = std::get<1>(GetParam());
        return u;
    }
    // What the unit left in the pipe, up to the end of the writer (whose
    // write may end only once it has been read).
    std::string left_in_pipe() {
        std::string left;
        char buffer[4096];
        for (DWORD got = 0;; left.append(buffer, got)) {
            got = 0;
            if ((!ReadFile(reader_, buffer, sizeof buffer, &got, nullptr) && GetLastError() != ERROR_MORE_DATA) ||
                got == 0)
                break;
        }
        return left;
    }
    HANDLE saved_ = nullptr, reader_ = nullptr, thread_ = nullptr;
    PipeWrites writes_{};
};

TEST_P(PipeEnd, ARecordEndsWithTheWriterAndOnlyThenIsTheEnd24) {
    InputUnit u = unit_reading({"5\n", "  7", "\n0"});
    EXPECT_EQ(read_unit_record(u).text, "5");
    EXPECT_EQ(read_unit_record(u).text, "  7");
    EXPECT_EQ(read_unit_record(u).text, "0");
    const PipeRecord end = read_unit_record(u);
    EXPECT_EQ(end.text, "E 24");
    EXPECT_EQ(end.code, static_cast<std::uint32_t>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(u.mode, std::get<1>(GetParam())) << "the look-ahead gave up for byte reads";
}

// All in one write (in message mode one message): each record is read no
// further than its LF, the rest of the message kept for the next read.
TEST_P(PipeEnd, ARecordIsReadNoFurtherThanItsLineEnd) {
    InputUnit u = unit_reading({"5\n-3\r\n  x\n"});
    EXPECT_EQ(read_unit_record(u).text, "5");
    EXPECT_EQ(read_unit_record(u).text, "-3\r");
    EXPECT_EQ(left_in_pipe(), "  x\n");
    EXPECT_EQ(u.mode, std::get<1>(GetParam())) << "the look-ahead gave up for byte reads";
}

std::string pipe_end_name(const ::testing::TestParamInfo<std::tuple<PipeKind, ReadingMode>>& info) {
    return std::string(std::get<0>(info.param) == PipeKind::Anonymous ? "CreatePipe" : "MessageMode") +
           (std::get<1>(info.param) == ReadingMode::LookAhead ? "LookingAhead" : "ByteReads");
}

INSTANTIATE_TEST_SUITE_P(Ways, PipeEnd,
                         ::testing::Combine(::testing::Values(PipeKind::Anonymous, PipeKind::Messages),
                                            ::testing::Values(ReadingMode::LookAhead, ReadingMode::Byte)),
                         pipe_end_name);

}  // namespace
}  // namespace wrap16::console
