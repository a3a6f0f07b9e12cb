// The single-pass parser against the literal copy-based splitter on many small random texts
// made of the characters that steer the splitter.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_test_support.h"

namespace {

TEST(Splitter, AgreesWithTheLiteralSplitterOnRandomTexts) {
  const std::string alphabet = "{}[]{}[]\"\",,::\\ \t1.e-nulltrx";
  std::mt19937 random(20240704);
  for (int round = 0; round < 40000; ++round) {
    std::uniform_int_distribution<size_t> length(0, 24);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(1, "{["[round % 2]);
    for (size_t i = length(random); i > 0; --i) text += alphabet[pick(random)];
    text += "}]"[(round / 2) % 2];
    SCOPED_TRACE(text);

    JsonDocument document;
    jsontest::Outcome outcome = jsontest::load(document, text.c_str());
    jsontest::Outcome reference = jsontest::loadWithReference(text.c_str());
    ASSERT_TRUE(outcome == reference) << jsontest::summary(outcome) << "\n"
                                      << jsontest::summary(reference);
  }
}

}  // namespace
