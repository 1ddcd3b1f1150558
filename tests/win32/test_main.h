/*
 * test_main.h -- what the Windows test program's main (test_main.cpp)
 * offers the tests about the threads of the process.
 */
#ifndef SORVEX_TESTS_WIN32_TEST_MAIN_H
#define SORVEX_TESTS_WIN32_TEST_MAIN_H

/* threads of the process (other than the caller) that the loader has not
 * called in yet: threads still in their start */
int threadsStillStarting(void);
/* wait until no thread is still starting (5 s at the most) */
void waitForThreadStarts(void);

#endif
