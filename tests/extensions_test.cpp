/*
 * extensions_test.cpp
 */
#include <gtest/gtest.h>
