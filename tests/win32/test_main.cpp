/*
 * test_main.cpp -- main of the Windows build of the test program: GoogleTest's
 * own, and an end that leaves no thread of the process in its start.
 *
 * GoogleTest keeps its per-thread values (a SCOPED_TRACE's, the reporter
 * of a failure) on Windows with a watcher thread, which it starts for the
 * first thread that has one and which waits for that thread to end.  A
 * test whose first such value comes at its end leaves the program exiting
 * while that thread starts, and under Wine a process that exits while one
 * of its threads is still starting now and then dies in the exit
 * (SIGSEGV, after "[  PASSED  ]").  A thread that has started (the
 * loader has called it in) is safe to end with the process; so main waits
 * until every other thread has got that far.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "test_main.h"

/* threads that the loader has called in and out of the program */
static volatile LONG threads_attached, threads_detached;

/* SORVEX_SLOW_THREAD_START set: every thread's start takes 300 ms more
 * (the exit test's child, where a thread must still be starting when the
 * test ends, as a thread of a loaded machine may be) */
static int slowStart(void)
{
    static int slow = -1;
    if (slow < 0)
        slow = GetEnvironmentVariableA("SORVEX_SLOW_THREAD_START", nullptr, 0) > 0;
    return slow;
}

static void NTAPI onThread(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH) {
        if (slowStart())
            Sleep(300);
        InterlockedIncrement(&threads_attached);
    } else if (reason == DLL_THREAD_DETACH) {
        InterlockedIncrement(&threads_detached);
    }
}

/* the program's TLS callback: the loader calls it in every thread that
 * starts or ends, after the C runtime's own */
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK sorvex_thread_callback = onThread;

int threadsStillStarting(void)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 te;
    memset(&te, 0, sizeof te);
    te.dwSize = sizeof te;
    long others = 0;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId() && te.th32ThreadID != GetCurrentThreadId())
            others++;
    CloseHandle(snap);
    long started = threads_attached - threads_detached;
    return others > started ? (int)(others - started) : 0;
}

void waitForThreadStarts(void)
{
    const int limit_ms = 5000;
    for (int waited = 0; threadsStillStarting() > 0; waited++) {
        if (waited == limit_ms) {
            fprintf(stderr, "test program: a thread is still starting after %d ms; exiting all the same\n",
                    limit_ms);
            return;
        }
        Sleep(1);
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    waitForThreadStarts();
    return result;
}
