/*
 * load_error_test.cpp
 */
#include <gtest/gtest.h>
