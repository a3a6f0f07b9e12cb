// Test pieces for the child-program, wildcard and manifest tests, on top of the
// shared ones (error-log capture, temporary folder, whole-file reads and writes).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/test_support.h"

namespace manifest_test {

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace manifest_test
