/*
 * ext_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h).
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "real_fixture.h"
