/*
 * Captures what setProgressBar prints and compares it byte for byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/diagnostics.h"
#include "base/globals.h"

namespace {

std::string drawn(int percent, uint64_t options = 0) {
  work::options = options;
  ::testing::internal::CaptureStdout();
  setProgressBar(percent);
  std::string text = ::testing::internal::GetCapturedStdout();
  work::options = 0;
  return text;
}

// The bar has 70 cells and rounds down: 81 percent gives 56.7, so 56 stars, the spinner and 13
// blanks. At 100 the stars fill it, the spinner goes and a line break follows.
TEST(ProgressBar, CellsSpinnerAndLineBreak) {
  EXPECT_EQ(drawn(0), "\r  0% [/" + std::string(69, ' ') + "]");
  EXPECT_EQ(drawn(2), "\r  2% [*\\" + std::string(68, ' ') + "]");
  EXPECT_EQ(drawn(81), "\r 81% [" + std::string(56, '*') + "-" + std::string(13, ' ') + "]");
  EXPECT_EQ(drawn(100), "\r100% [" + std::string(70, '*') + "]\n");
  EXPECT_EQ(drawn(100, work::OPTION_SILENT), "");
}

}  // namespace
