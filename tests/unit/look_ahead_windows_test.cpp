// The Windows look-ahead at a pipe: what one peek may show, and what it
// answers where it cannot show anything.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace wrap16::platform {
namespace {

struct Writing {
    HANDLE writer;
    std::string bytes;
};

// A write to a pipe ends once it has been read: it runs on its own thread.
DWORD WINAPI write_all_of(void* arg) {
    auto* w = static_cast<Writing*>(arg);
    DWORD wrote = 0;
    WriteFile(w->writer, w->bytes.data(), static_cast<DWORD>(w->bytes.size()), &wrote, nullptr);
    return 0;
}

DWORD waiting_in(HANDLE reader) {
    DWORD waiting = 0;
    return PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
}

// The unit reads what a peek shows into a window of look_ahead_window
// bytes: a pipe that holds four times that shows no more, and the bytes
// shown stay in the pipe, for the read that takes them.
TEST(LookAhead, NoPeekAtAPipeShowsMoreThanTheWindow) {
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    Writing w{writer, std::string(4 * look_ahead_window, ' ')};
    w.bytes[look_ahead_window - 1] = 'x';
    HANDLE thread = CreateThread(nullptr, 0, write_all_of, &w, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // No call tells when a write has reached the pipe: the pipe is looked at.
    while (waiting_in(reader) < w.bytes.size()) ASSERT_EQ(WaitForSingleObject(thread, 1), WAIT_TIMEOUT);

    LookAhead* a = open_look_ahead(reinterpret_cast<Handle>(reader));
    ASSERT_NE(a, nullptr);
    View v = peek(a);
    ASSERT_TRUE(v.result.ok);
    EXPECT_GT(v.result.count, 0u);
    EXPECT_LE(v.result.count, look_ahead_window);
    EXPECT_EQ(waiting_in(reader), w.bytes.size());
    EXPECT_EQ(std::string(v.bytes, v.result.count), w.bytes.substr(0, v.result.count));

    std::vector<char> all(w.bytes.size());
    DWORD got = 0, total = 0;
    while (total < all.size() && ReadFile(reader, all.data() + total, static_cast<DWORD>(all.size() - total), &got, nullptr))
        total += got;
    EXPECT_EQ(std::string(all.data(), total), w.bytes);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    // Nothing waiting, then the writer gone: the unit reads the next byte
    // on its own, which waits, or meets the end as a byte read does.
    EXPECT_EQ(peek(a).result.error, error_nothing_waiting);
    CloseHandle(writer);
    EXPECT_EQ(peek(a).result.error, error_nothing_waiting);
    close_look_ahead(a);
    CloseHandle(reader);
}

}  // namespace
}  // namespace wrap16::platform
