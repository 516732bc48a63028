// Linked only into the Windows fault build of the program. The link takes a
// copy of the program's own library in which every reference to a Win32
// import pointer __imp_X is renamed wrap16_fault_imp_X, and malloc/realloc
// wrap16_fault_malloc/realloc (objcopy --redefine-sym): so only the
// program's calls come here, never those of the C runtime, the C++ library
// or the system DLLs. Every call is counted per kind; the chosen one fails
// as the system would fail it, and says so in the log.
#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "fault_choice.h"
#include "fault_kinds_windows.h"

namespace wrap16::fault::windows {

// The table spells the error codes as numbers so the sweep needs no Windows header; this check
// fails the build if any of them differs from the header's named constant, so the injector and the
// sweep always agree on each code.
static_assert(error_invalid_function == ERROR_INVALID_FUNCTION && error_access_denied == ERROR_ACCESS_DENIED &&
              error_invalid_handle == ERROR_INVALID_HANDLE && error_not_enough_memory == ERROR_NOT_ENOUGH_MEMORY &&
              error_broken_pipe == ERROR_BROKEN_PIPE && error_mr_mid_not_found == ERROR_MR_MID_NOT_FOUND &&
              error_invalid_address == ERROR_INVALID_ADDRESS && error_io_device == ERROR_IO_DEVICE);

namespace {

// constinit makes the counts ready before any constructor runs, so calls made before configure are
// still counted; until choose sets a kind, chosen_ equals count and no call fails.
constinit FaultChoice<kinds> choice;
// A fixed buffer, so logging never allocates; empty means no log is written, though the chosen
// call still fails.
char log_path[MAX_PATH] = "";

// Before main: nothing of the program runs yet, and no other thread.
__attribute__((constructor)) void configure() {
    // GetEnvironmentVariableA returns 0 when the variable is unset, and the needed size when the
    // buffer is too small. So only a value shorter than 64 is used: "ReadFile:3" gives n = 10 and
    // is chosen, while a longer setting leaves nothing to fail.
    char setting[64];
    DWORD n = GetEnvironmentVariableA(env_fault, setting, sizeof setting);
    // A path that does not fit is dropped rather than cut short, so no log goes to a wrong file.
    if (GetEnvironmentVariableA(env_log, log_path, sizeof log_path) >= sizeof log_path) log_path[0] = '\0';
    if (n > 0 && n < sizeof setting) choice.choose(setting);
}

// System calls only: the program may be short of memory right now.
void record(std::size_t kind, long n, long long detail) {
    if (!log_path[0]) return;
    // The line holds the longest kind name, three numbers with blanks, up to 1024 bytes of system
    // text and the line end.
    char line[1400];
    char* p = line;
    std::memcpy(p, kinds[kind].name.data(), kinds[kind].name.size());
    p += kinds[kind].name.size();
    // Gives "name N detail error": for example, the second ReadFile on the standard input failing
    // gives "ReadFile 2 0 1117 " before the text.
    for (long long v : {static_cast<long long>(n), detail, static_cast<long long>(kinds[kind].error)}) {
        *p++ = ' ';
        put_number(p, v);
    }
    *p++ = ' ';
    // This file's calls use the real import and are neither counted nor failed. The text is
    // written straight into the line, and its count excludes the terminating null; 0 on failure
    // leaves the text empty.
    DWORD text = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(kinds[kind].error), 0, p, 1024, nullptr);
    while (text > 0 && (p[text - 1] == '\n' || p[text - 1] == '\r')) --text;
    p += text;
    *p++ = '\n';
    // The file is opened for each record and appended to, created if absent, and shared so the
    // test can read it meanwhile. If it cannot be opened, the record is lost silently.
    HANDLE h = CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, line, static_cast<DWORD>(p - line), &written, nullptr);
    CloseHandle(h);
}

// True when this call of the kind is the one to fail; the last error is
// then set.
bool fails(std::string_view name, long long detail = 0) {
    std::size_t k = choice.index_of(name);
    // count_call returns nonzero only for the chosen kind's target call: with
    // "PeekConsoleInputA:2", the first call gives 0 and the second gives 2.
    long n = choice.count_call(k);
    if (n == 0) return false;
    record(k, n, detail);
    // The last error is set after record, because record's own CreateFileA, WriteFile and
    // CloseHandle calls may overwrite it.
    SetLastError(static_cast<DWORD>(kinds[k].error));
    return true;
}

// Which standard handle h is: 0, 1, 2, or -1.
long long standard_index(HANDLE h) {
    // Each time, the handle is compared with the current standard handles through the real
    // GetStdHandle, so this lookup is not counted as a GetStdHandle call.
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i)
        if (h == GetStdHandle(ids[i])) return i;
    // Any other handle, such as a file or a console buffer opened with CreateFileA, logs as -1.
    return -1;
}

// GetStdHandle's detail comes from the id it is asked for, not a handle: STD_ERROR_HANDLE logs as
// 2.
long long standard_index(DWORD id) {
    return id == STD_INPUT_HANDLE ? 0 : id == STD_OUTPUT_HANDLE ? 1 : id == STD_ERROR_HANDLE ? 2 : -1;
}

// Every wrapper asks fails first, so every call is counted even when it then goes to the system.
// On failure it returns what the function returns when it fails, and zeroes the count a caller may
// read after FALSE.
BOOL WINAPI read_file(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o) {
    if (!fails("ReadFile", standard_index(h))) return ReadFile(h, b, n, got, o);
    if (got) *got = 0;
    return FALSE;
}
BOOL WINAPI write_file(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o) {
    if (!fails("WriteFile", standard_index(h))) return WriteFile(h, b, n, written, o);
    if (written) *written = 0;
    return FALSE;
}
// A caller tells this failure from a real position by the last error, which fails has set.
DWORD WINAPI set_file_pointer(HANDLE h, LONG low, PLONG high, DWORD method) {
    return fails("SetFilePointer", standard_index(h)) ? INVALID_SET_FILE_POINTER
                                                      : SetFilePointer(h, low, high, method);
}
// No handle exists yet, so the detail stays 0.
HANDLE WINAPI create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                          DWORD flags, HANDLE model) {
    return fails("CreateFileA") ? INVALID_HANDLE_VALUE
                                : CreateFileA(name, access, share, security, how, flags, model);
}
DWORD WINAPI get_file_type(HANDLE h) {
    return fails("GetFileType", standard_index(h)) ? FILE_TYPE_UNKNOWN : GetFileType(h);
}
BOOL WINAPI get_named_pipe_handle_state(HANDLE h, LPDWORD state, LPDWORD instances, LPDWORD count, LPDWORD wait,
                                        LPSTR user, DWORD user_size) {
    return fails("GetNamedPipeHandleStateA", standard_index(h))
               ? FALSE
               : GetNamedPipeHandleStateA(h, state, instances, count, wait, user, user_size);
}
BOOL WINAPI peek_named_pipe(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPDWORD waiting, LPDWORD left) {
    return fails("PeekNamedPipe", standard_index(h)) ? FALSE : PeekNamedPipe(h, b, n, got, waiting, left);
}
HANDLE WINAPI get_std_handle(DWORD id) {
    return fails("GetStdHandle", standard_index(id)) ? INVALID_HANDLE_VALUE : GetStdHandle(id);
}
// The console input calls log detail 0, whatever handle they get.
BOOL WINAPI get_number_of_console_input_events(HANDLE h, LPDWORD n) {
    return fails("GetNumberOfConsoleInputEvents") ? FALSE : GetNumberOfConsoleInputEvents(h, n);
}
BOOL WINAPI peek_console_input(HANDLE h, PINPUT_RECORD r, DWORD n, LPDWORD got) {
    return fails("PeekConsoleInputA") ? FALSE : PeekConsoleInputA(h, r, n, got);
}
DWORD WINAPI wait_for_single_object(HANDLE h, DWORD ms) {
    return fails("WaitForSingleObject") ? WAIT_FAILED : WaitForSingleObject(h, ms);
}
HANDLE WINAPI create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                            DWORD flags, LPDWORD id) {
    return fails("CreateThread") ? nullptr : CreateThread(security, stack, start, arg, flags, id);
}
BOOL WINAPI set_console_ctrl_handler(PHANDLER_ROUTINE handler, BOOL add) {
    return fails("SetConsoleCtrlHandler") ? FALSE : SetConsoleCtrlHandler(handler, add);
}
// The detail logged is the message code asked for.
DWORD WINAPI format_message(DWORD flags, LPCVOID source, DWORD code, DWORD language, LPSTR b, DWORD n,
                            va_list* arguments) {
    return fails("FormatMessageA", code) ? 0 : FormatMessageA(flags, source, code, language, b, n, arguments);
}
BOOL WINAPI sym_initialize(HANDLE process, PCSTR path, BOOL invade) {
    return fails("SymInitialize") ? FALSE : SymInitialize(process, path, invade);
}
BOOL WINAPI stack_walk(DWORD machine, HANDLE process, HANDLE thread, LPSTACKFRAME64 frame, PVOID context,
                       PREAD_PROCESS_MEMORY_ROUTINE64 read_memory, PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table,
                       PGET_MODULE_BASE_ROUTINE64 module_base, PTRANSLATE_ADDRESS_ROUTINE64 translate) {
    return fails("StackWalk64") ? FALSE
                                : StackWalk64(machine, process, thread, frame, context, read_memory, function_table,
                                              module_base, translate);
}
SIZE_T WINAPI virtual_query(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T n) {
    return fails("VirtualQuery") ? 0 : VirtualQuery(address, info, n);
}
DWORD WINAPI get_module_file_name(HMODULE module, LPSTR b, DWORD n) {
    return fails("GetModuleFileNameA") ? 0 : GetModuleFileNameA(module, b, n);
}

}  // namespace
}  // namespace wrap16::fault::windows

using namespace wrap16::fault::windows;

// The renamed import pointers of the program's objects.
extern "C" {
// The program's renamed references load these pointers, so its calls reach the wrappers. decltype
// makes each initializer match the real function's type, or the build fails.
decltype(&ReadFile) wrap16_fault_imp_ReadFile = read_file;
decltype(&WriteFile) wrap16_fault_imp_WriteFile = write_file;
decltype(&SetFilePointer) wrap16_fault_imp_SetFilePointer = set_file_pointer;
decltype(&CreateFileA) wrap16_fault_imp_CreateFileA = create_file;
decltype(&GetFileType) wrap16_fault_imp_GetFileType = get_file_type;
decltype(&GetNamedPipeHandleStateA) wrap16_fault_imp_GetNamedPipeHandleStateA = get_named_pipe_handle_state;
decltype(&PeekNamedPipe) wrap16_fault_imp_PeekNamedPipe = peek_named_pipe;
decltype(&GetStdHandle) wrap16_fault_imp_GetStdHandle = get_std_handle;
decltype(&GetNumberOfConsoleInputEvents) wrap16_fault_imp_GetNumberOfConsoleInputEvents =
    get_number_of_console_input_events;
decltype(&PeekConsoleInputA) wrap16_fault_imp_PeekConsoleInputA = peek_console_input;
decltype(&WaitForSingleObject) wrap16_fault_imp_WaitForSingleObject = wait_for_single_object;
decltype(&CreateThread) wrap16_fault_imp_CreateThread = create_thread;
decltype(&SetConsoleCtrlHandler) wrap16_fault_imp_SetConsoleCtrlHandler = set_console_ctrl_handler;
decltype(&FormatMessageA) wrap16_fault_imp_FormatMessageA = format_message;
decltype(&SymInitialize) wrap16_fault_imp_SymInitialize = sym_initialize;
decltype(&StackWalk64) wrap16_fault_imp_StackWalk64 = stack_walk;
decltype(&VirtualQuery) wrap16_fault_imp_VirtualQuery = virtual_query;
decltype(&GetModuleFileNameA) wrap16_fault_imp_GetModuleFileNameA = get_module_file_name;

// std::malloc and std::realloc here are not renamed, so they reach the real allocator; only the
// program's calls are counted.
void* wrap16_fault_malloc(size_t n) { return fails("malloc") ? nullptr : std::malloc(n); }
void* wrap16_fault_realloc(void* p, size_t n) { return fails("realloc") ? nullptr : std::realloc(p, n); }
}
