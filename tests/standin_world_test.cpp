/*
 * standin_world_test.cpp
 */
#include <gtest/gtest.h>
