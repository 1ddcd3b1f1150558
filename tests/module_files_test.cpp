/*
 * module_files_test.cpp
 */
#include <gtest/gtest.h>
