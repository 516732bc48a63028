// The Windows test process's own folder, under the run's $TMPDIR where it has
// one (tests/run-all's, which it checks for leftovers at the end; under wine
// a Unix path is drive Z:), else the system's temporary folder. Made at the
// first call and removed with all it holds when the process that made it
// ends, whether its tests passed or not. A death test's child, which runs
// the test body again, finds the same folder by the variable its parent set.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_temp_windows {

inline constexpr const char* variable = "WRAP16_TEST_FOLDER";

class Folder {
public:
    Folder() {
        if (const char* given = std::getenv(variable); given && *given) {
            path_ = given;
            return;
        }
        path_ = base() + "wrap16-win-" + std::to_string(GetCurrentProcessId());
        if (!CreateDirectoryA(path_.c_str(), nullptr))
            throw std::runtime_error("CreateDirectory " + path_ + ": " + std::to_string(GetLastError()));
        SetEnvironmentVariableA(variable, path_.c_str());
        _putenv_s(variable, path_.c_str());
        owner_ = true;
    }
    ~Folder() {
        std::error_code ignored;
        if (owner_) std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    static std::string base() {
        const char* unix_dir = std::getenv("TMPDIR");
        if (unix_dir && unix_dir[0] == '/') {
            std::string dir = std::string("Z:") + unix_dir;
            for (char& c : dir)
                if (c == '/') c = '\\';
            DWORD a = GetFileAttributesA(dir.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return dir + "\\";
        }
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        return dir;
    }
    std::string path_;
    bool owner_ = false;
};

// The process's folder, made at the first call.
inline const std::string& folder() {
    static const Folder f;
    return f.path();
}

// A file of that folder: never name it by a device alone ("CONIN$.err"
// would be the console).
inline std::string file(const std::string& name) { return folder() + "\\" + name; }

}  // namespace test_temp_windows
