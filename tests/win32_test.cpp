/*
 * win32_test.cpp -- what the operating system layer does on Windows alone
 * (letter case in file names, dots in searched names), and the
 * deliverables as Windows libraries: their version resources, exports and
 * imports; and the test program's own exit (test_main.cpp).  What every platform's layer
 * does is in sys_test.cpp.
 */
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "sys_fixture.h"
#include "test_main.h"

namespace fs = std::filesystem;

namespace {

using Win32SysTest = SysDirTest;

/* File names match without regard to letter case: a listing takes an
 * extension in any case, and so does a search. */
TEST_F(Win32SysTest, ExtensionsMatchInAnyLetterCase)
{
    write("p/a.bot", "");
    write("p/B.BOT", "");
    EXPECT_EQ(listing("p", ".bot"), (std::set<std::string>{"a.bot", "B.BOT"}));

    char out[256];
    EXPECT_GT(sys_searchPath(path("p").c_str(), "b", ".bot", out, sizeof out), 0);
    EXPECT_TRUE(fs::equivalent(out, path("p/B.BOT"))) << out;
}

/* The extension is added only when the name holds no dot at all: a dot in
 * a directory of the name counts too (POSIX looks at the last component). */
TEST_F(Win32SysTest, SearchPathTakesAnyDotForAnExtension)
{
    write("two/v1.2/y.bot", "5");
    write("two/v1.2/y", "6");
    char out[256];
    EXPECT_GT(sys_searchPath(path("two").c_str(), "v1.2/y", ".bot", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("two/v1.2/y"));
}

/* ---- the deliverables ---- */

std::string versionString(const std::vector<char> &info, const char *name)
{
    std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    char *value = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &len) || !value)
        return "(none)";
    return std::string(value, strnlen(value, len));
}

TEST(Win32ModuleTest, DeliverablesCarryTheirVersionResources)
{
    struct Module {
        std::string file;
        DWORD versionMS, versionLS; /* 0.0.2.1: 0x00000000, 0x00020001 */
        std::vector<std::pair<const char *, const char *>> strings;
    } modules[] = {
        {serfmodFile(), 0x00000000, 0x00020001,
         {{"FileDescription", "Sorvex Proxy Module for Quake II"},
          {"Comments", "put me in <basedir>/proxy/sorvex"},
          {"FileVersion", "0.02"},
          {"ProductVersion", "0.02"},
          {"InternalName", "serfmod"},
          {"OriginalFilename", "serfmod.dll"},
          {"ProductName", "Sorvex"},
          {"SpecialBuild", "ALPHA"}}},
        {pawnmodFile(), 0x00000000, 0x00010001,
         {{"FileDescription", "Default Sorvex Bot Module for Quake II"},
          {"Comments", "Put me in <basedir>/baseq2/bots/default "},
          {"FileVersion", "0.01"},
          {"ProductVersion", "0.01"},
          {"InternalName", "pawnmod"},
          {"OriginalFilename", "pawnmod.dll"},
          {"ProductName", "sx/default"},
          {"SpecialBuild", "ALPHA"}}},
    };
    for (const Module &m : modules) {
        SCOPED_TRACE(m.file);
        ASSERT_FALSE(m.file.empty());
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(m.file.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(m.file.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwFileVersionMS, m.versionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, m.versionLS);
        EXPECT_EQ(fixed->dwProductVersionMS, m.versionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, m.versionLS);
        EXPECT_TRUE(fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_SPECIALBUILD);
        EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_DLL);
        for (const auto &s : m.strings)
            EXPECT_EQ(versionString(info, s.first), s.second) << s.first;
    }
}

/* The export names and imported libraries of a PE file, read from the file. */
struct PeTables {
    std::vector<std::string> exports, imports;
};

bool readPeTables(const std::string &file, PeTables &out)
{
    std::ifstream in(file, std::ios::binary);
    std::string img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (img.size() < sizeof(IMAGE_DOS_HEADER))
        return false;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(img.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || (size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > img.size())
        return false;
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(img.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return false;
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    /* a relative address to its bytes in the file, null when outside */
    auto at = [&](DWORD rva) -> const char * {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER &s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData &&
                s.PointerToRawData + (rva - s.VirtualAddress) < img.size())
                return img.data() + s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return nullptr;
    };
    const IMAGE_DATA_DIRECTORY &ed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (ed.VirtualAddress) {
        const auto *exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(at(ed.VirtualAddress));
        const auto *names = exp ? reinterpret_cast<const DWORD *>(at(exp->AddressOfNames)) : nullptr;
        if (!exp || (exp->NumberOfNames && !names))
            return false;
        for (DWORD i = 0; i < exp->NumberOfNames; i++) {
            const char *n = at(names[i]);
            out.exports.push_back(n ? n : "(bad)");
        }
        if (exp->NumberOfFunctions != exp->NumberOfNames)
            out.exports.push_back("(unnamed export)");
    }
    const IMAGE_DATA_DIRECTORY &id = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (id.VirtualAddress) {
        const auto *imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(at(id.VirtualAddress));
        for (; imp && imp->Name; imp++) {
            const char *n = at(imp->Name);
            out.imports.push_back(n ? n : "(bad)");
        }
    }
    return true;
}

/* The engine finds the entry by its undecorated name and nothing else is
 * exported; no C++ runtime library has to be installed beside them. */
TEST(Win32ModuleTest, DeliverablesExportTheirEntryAloneAndImportOnlySystemLibraries)
{
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"};
    struct Module {
        std::string file;
        const char *entry;
    } modules[] = {{serfmodFile(), "GetGameAPI"}, {pawnmodFile(), "GetBotAPI"}};
    for (const Module &m : modules) {
        SCOPED_TRACE(m.file);
        PeTables t;
        ASSERT_TRUE(readPeTables(m.file, t)) << "not a 32-bit PE file";
        EXPECT_EQ(t.exports, std::vector<std::string>{m.entry});
        EXPECT_FALSE(t.imports.empty());
        for (std::string lib : t.imports) {
            std::transform(lib.begin(), lib.end(), lib.begin(), [](unsigned char c) { return (char)tolower(c); });
            EXPECT_TRUE(system.count(lib)) << "imports " << lib;
        }
    }
}

/* the environment variable that makes a child of the exit test report
 * on its own exit, and the file it writes */
const char *const EXIT_PROBE = "SORVEX_EXIT_PROBE";

/* In a child of the exit test: when the program ends (after main), write
 * how many threads were still starting then. */
void reportExit()
{
    const char *file = getenv(EXIT_PROBE);
    FILE *f = file ? fopen(file, "w") : nullptr;
    if (!f)
        return;
    fprintf(f, "starting %d\n", threadsStillStarting());
    fclose(f);
}
[[maybe_unused]] const int exit_probe = getenv(EXIT_PROBE) ? atexit(reportExit) : 0;

/* The test program ends with no thread still starting: a test whose last
 * act starts GoogleTest's watcher thread (its first SCOPED_TRACE) runs in
 * a child program whose threads are slow to start, and which says at its
 * exit how many threads were starting. */
TEST(Win32ExitTest, NoThreadIsStillStartingAtTheProgramsExit)
{
    if (getenv(EXIT_PROBE)) {
        /* the child: the watcher thread starts now, as the test ends */
        SCOPED_TRACE("the test's last act");
        return;
    }
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    ASSERT_TRUE(n > 0 && n < sizeof self);
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    std::string report = std::string(temp) + "sorvex-exit-" + std::to_string(GetCurrentProcessId()) + ".txt";
    std::string command = std::string("\"") + self + "\" --gtest_filter=Win32ExitTest.NoThreadIsStillStartingAtTheProgramsExit";
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        DeleteFileA(report.c_str());
        SetEnvironmentVariableA(EXIT_PROBE, report.c_str());
        SetEnvironmentVariableA("SORVEX_SLOW_THREAD_START", "1");
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        std::vector<char> line(command.begin(), command.end());
        line.push_back(0);
        BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        SetEnvironmentVariableA(EXIT_PROBE, nullptr);
        SetEnvironmentVariableA("SORVEX_SLOW_THREAD_START", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, 0u);
        std::ifstream in(report);
        std::string said;
        std::getline(in, said);
        EXPECT_EQ(said, "starting 0") << "the program ended while a thread was starting";
    }
    DeleteFileA(report.c_str());
}

} // namespace

#endif
