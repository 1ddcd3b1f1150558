/*
 * operator_limits_test.cpp
 */
#include <gtest/gtest.h>
