// The test programs' precompiled header: the common one and GoogleTest.
#pragma once

#include "cmake/pch/Common.h"

#include <thread>

#include <gtest/gtest.h>
