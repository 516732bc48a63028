// A child process's import table, read from outside: the Windows tests put
// stand-ins for the functions wrap16.exe imports there.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <stdexcept>
#include <string>

namespace import_table {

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

}  // namespace import_table
