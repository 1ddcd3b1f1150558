/*
 * slots_test.cpp
 */
#include <gtest/gtest.h>
