// A child process seen from outside: the Windows tests stop wrap16.exe
// before its code runs and put stand-ins in its import table.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <stdexcept>
#include <string>

namespace child_image {

template <typename T>
T read_child(HANDLE process, const void* at) {
    T v{};
    if (!ReadProcessMemory(process, at, &v, sizeof v, nullptr)) throw std::runtime_error("cannot read wrap16.exe");
    return v;
}

// The slot of the child's import table for the function of that name. By
// name, not by address: a DLL may lie at another address in the child.
inline ULONG_PTR* import_slot(HANDLE process, const std::string& name) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0)
        throw std::runtime_error("NtQueryInformationProcess failed");
    constexpr SIZE_T image_base_offset = 0x10;  // in the PEB (x64)
    auto* image = read_child<char*>(process, reinterpret_cast<char*>(basic.PebBaseAddress) + image_base_offset);
    const auto dos = read_child<IMAGE_DOS_HEADER>(process, image);
    const auto nt = read_child<IMAGE_NT_HEADERS64>(process, image + dos.e_lfanew);
    const IMAGE_DATA_DIRECTORY imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (DWORD at = imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto dll = read_child<IMAGE_IMPORT_DESCRIPTOR>(process, image + at);
        if (dll.FirstThunk == 0) break;
        auto* names = reinterpret_cast<ULONGLONG*>(image + dll.OriginalFirstThunk);
        for (auto* slot = reinterpret_cast<ULONG_PTR*>(image + dll.FirstThunk);; ++slot, ++names) {
            const auto by_name = read_child<ULONGLONG>(process, names);
            if (by_name == 0) break;
            if (by_name & IMAGE_ORDINAL_FLAG64) continue;
            // The hint's two bytes, then the name and its NUL.
            std::string found(name.size() + 1, '\0');
            if (!ReadProcessMemory(process, image + by_name + 2, found.data(), found.size(), nullptr))
                throw std::runtime_error("cannot read wrap16.exe");
            if (found.compare(0, name.size(), name) == 0 && found.back() == '\0') return slot;
        }
    }
    throw std::runtime_error("wrap16.exe does not import " + name);
}

// Runs the child, started with DEBUG_ONLY_THIS_PROCESS, as its debugger up
// to the loader's first breakpoint, where its imports are bound and none of
// its code has run; calls at_breakpoint() there, then lets it run on alone.
template <typename AtBreakpoint>
void run_to_first_breakpoint(HANDLE process, DWORD bound_ms, AtBreakpoint at_breakpoint) {
    for (bool done = false; !done;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, bound_ms)) throw std::runtime_error("no debug event");
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT:
                if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                    at_breakpoint();
                    done = true;
                } else {
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            default: break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    DebugSetProcessKillOnExit(FALSE);
    if (!DebugActiveProcessStop(GetProcessId(process))) throw std::runtime_error("cannot detach from wrap16.exe");
}

}  // namespace child_image
