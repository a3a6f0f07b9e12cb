/*
 * Checks the text that qbx::writeJobSchedules writes for a job's schedule rules. A test hands JSON
 * rule elements to the fixture, which wraps them into a one-job document, runs the step and
 * returns the captured text; the test then compares that text whole or looks for exact lines in
 * it. Layout is part of what is checked, so indentation, trailing blanks and empty lines count.
 * Together the cases fix how the rule numbers read: frequency 0 is weekly, 1 and 2 are monthly;
 * mode 0 is full, 1 and 2 are incremental.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/capture.h"
#include "qbx/jobs.h"
#include "qbx/qbx_support.h"

namespace {

using qbx_support::lines;
using qbx_support::parse;
using qbx_support::reportOf;

class ScheduleTest : public testing_support::SurveyTest {
 protected:
  // The schedule step for a job whose rules are the given JSON array elements.
  // Each call has a report of its own.
  std::string rules(const std::string& elements) {
    // Wraps the elements as the rules of a single job, so index 0 below refers to it. Several
    // rules go in as one string, separated by commas.
    auto backup = parse("[{\"name\":\"j\",\"schedule\":{\"rules\":[" + elements + "]}}]");
    return reportOf([&] { qbx::writeJobSchedules(*backup, 0); });
  }
};

// Compares entire lines, so "1 hour" does not pass for "1 hours" as it would in a substring
// search, and missing trailing blanks make the match fail.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& each : lines(text))
    if (each == line) return true;
  return false;
}

// The weekly grid with no day ticked, filled down the columns: Sunday to Wednesday on the left,
// Thursday to Saturday on the right. It includes the empty line that ends the grid.
const std::string BLANK_WEEK =
    "            [ ] Sunday      [ ] Thursday  \n"
    "            [ ] Monday      [ ] Friday    \n"
    "            [ ] Tuesday     [ ] Saturday  \n"
    "            [ ] Wednesday \n\n";

// Covers a job without a schedule, one with an empty rule list, and one whose rules are a string
// instead of an array.
TEST_F(ScheduleTest, JobWithoutRulesWritesNothing) {
  for (const char* job : {"[{\"name\":\"j\"}]", "[{\"schedule\":{\"rules\":[]}}]",
                          "[{\"schedule\":{\"rules\":\"daily\"}}]"}) {
    auto backup = parse(job);
    qbx::writeJobSchedules(*backup, 0);
  }
  // The three calls write to the same report, so one check after the loop covers them together.
  EXPECT_EQ(report(), "");
}

// An empty days list and absent offsets have the same effect: the rule stops after its heading.
// The first rule's start and interval are given to show that they are dropped too.
TEST_F(ScheduleTest, RuleWithoutDaysShowsItsLineAndAnEmptyLine) {
  EXPECT_EQ(rules("{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[]},\"start\":\"T22:00:00\","
                  "\"interval\":1},{\"frequency\":1,\"mode\":1}"),
            "          Schedule:          Full: Weekly\n\n"
            "          Schedule:          Incremental: Monthly\n\n");
}

// Weekly days count from 0 for Sunday, so 1, 3 and 5 tick Monday, Wednesday and Friday. The start
// text loses its leading T and its seconds: "T22:00:00" shows as 22:00.
TEST_F(ScheduleTest, WeeklyFullRuleOnMondayWednesdayFridayEveryOtherWeek) {
  EXPECT_EQ(rules("{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[1,3,5]},"
                  "\"start\":\"T22:00:00\",\"interval\":2}"),
            "          Schedule:          Full: Weekly\n"
            "            [ ] Sunday      [ ] Thursday  \n"
            "            [X] Monday      [X] Friday    \n"
            "            [ ] Tuesday     [ ] Saturday  \n"
            "            [X] Wednesday \n"
            "\n"
            "            Start time:      22:00\n"
            "\n"
            "            Repeat every:    other week\n"
            "\n");
}

TEST_F(ScheduleTest, WeeklyFullRuleRepeatsByInterval) {
  // Intervals 1 to 3 have a wording of their own; the values tried on either side of that range
  // leave the repeat line out.
  const struct {
    int interval;
    const char* line;  // null: no repeat line
  } cases[] = {{1, "            Repeat every:    week"},
               {2, "            Repeat every:    other week"},
               {3, "            Repeat every:    third week"},
               {4, nullptr},
               {0, nullptr},
               {-1, nullptr}};
  for (const auto& c : cases) {
    const std::string text = rules("{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[0]},"
                                   "\"start\":\"T06:15:00\",\"interval\":" +
                                   std::to_string(c.interval) + "}");
    // Checks presence in both directions, so an unexpected repeat line with some other wording
    // fails as well.
    EXPECT_EQ(text.find("Repeat every:") != std::string::npos, c.line != nullptr) << text;
    if (c.line) {
      EXPECT_TRUE(hasLine(text, c.line)) << c.interval << "\n" << text;
    }
    EXPECT_TRUE(hasLine(text, "            Start time:      06:15")) << text;
  }
}

// Below 60 the number is shown in minutes as it stands, zero and negative values included. From 60
// on it is divided by 60 and the remainder dropped, so 150 gives "2 hours". The singular belongs
// to exactly 60: 61 and 119 also divide to 1 but read "1 hours".
TEST_F(ScheduleTest, IncrementalWeeklyRepeatsInMinutesAnHourOrWholeHoursKeepingOneHours) {
  const struct {
    int repeats;
    const char* value;
  } cases[] = {{30, "30 minutes"}, {59, "59 minutes"}, {0, "0 minutes"}, {-5, "-5 minutes"},
               {60, "1 hour"},     {61, "1 hours"},    {90, "1 hours"},  {119, "1 hours"},
               {120, "2 hours"},   {150, "2 hours"},   {1440, "24 hours"}};
  for (const auto& c : cases) {
    const std::string text =
        rules("{\"frequency\":0,\"mode\":1,\"offsets\":{\"days\":[2]},\"start\":\"T08:00:00\","
              "\"end\":\"T17:30:00\",\"repeats\":" + std::to_string(c.repeats) + "}");
    EXPECT_TRUE(hasLine(text, std::string("            Repeat every:    ") + c.value))
        << c.repeats << "\n" << text;
  }
}

// Mode 2 gets the same heading and time window as mode 1, but no repeat line although repeats and
// interval are both present. The two empty lines at the end are those that would otherwise
// surround the repeat line.
TEST_F(ScheduleTest, IncrementalRuleShowsItsWindowAndModeTwoNoRepeatLine) {
  EXPECT_EQ(rules("{\"frequency\":0,\"mode\":2,\"offsets\":{\"days\":[6]},\"start\":\"T08:00:00\","
                  "\"end\":\"T17:30:00\",\"repeats\":30,\"interval\":1}"),
            "          Schedule:          Incremental: Weekly\n"
            "            [ ] Sunday      [ ] Thursday  \n"
            "            [ ] Monday      [ ] Friday    \n"
            "            [ ] Tuesday     [X] Saturday  \n"
            "            [ ] Wednesday \n"
            "\n"
            "            [X] From:        08:00 to 17:30\n"
            "            [ ] All day     \n"
            "\n"
            "\n");
}

// A rule counts as all day when start and end are exactly "T00:00:00" and "T23:59:00"; the window
// then shows 08:00 to 18:00, unticked. An end of 23:59:59 or one blank after the start is enough
// to make it an ordinary window, which shows as 00:00 to 23:59 because the differing characters
// lie beyond the five that are displayed.
TEST_F(ScheduleTest, AllDayRuleKeepsShowingTheUntickedDefaultWindowOnlyForTheExactTexts) {
  const struct {
    const char* start;
    const char* end;
    const char* window;
    const char* allDay;
  } cases[] = {
      {"T00:00:00", "T23:59:00", "            [ ] From:        08:00 to 18:00",
       "            [X] All day     "},
      {"T00:00:00", "T23:59:59", "            [X] From:        00:00 to 23:59",
       "            [ ] All day     "},
      {"T00:00:00 ", "T23:59:00", "            [X] From:        00:00 to 23:59",
       "            [ ] All day     "},
  };
  for (const auto& c : cases) {
    const std::string text =
        rules(std::string("{\"frequency\":0,\"mode\":1,\"offsets\":{\"days\":[1]},\"start\":\"") +
              c.start + "\",\"end\":\"" + c.end + "\",\"repeats\":60}");
    EXPECT_TRUE(hasLine(text, c.window)) << c.end << "\n" << text;
    EXPECT_TRUE(hasLine(text, c.allDay)) << c.end << "\n" << text;
  }
}

TEST_F(ScheduleTest, ShortStartAndEndTextsReadAsEmptyPastTheirEnd) {
  // The first character is always skipped, also of a text that has none after it.
  const struct {
    // A JSON fragment placed after the offsets, so a case can leave start out altogether or give
    // it another type. The number 12 and null read as empty text, like an absent member.
    const char* members;
    const char* line;
  } cases[] = {
      {"\"mode\":0,\"start\":\"\"", "            Start time:      "},
      {"\"mode\":0", "            Start time:      "},
      {"\"mode\":0,\"start\":\"T\"", "            Start time:      "},
      {"\"mode\":0,\"start\":\"T9\"", "            Start time:      9"},
      {"\"mode\":0,\"start\":\"T22:00:00 and then some more text past 31 characters\"",
       "            Start time:      22:00"},
      {"\"mode\":1,\"start\":\"T\",\"end\":\"\"", "            [X] From:         to "},
      {"\"mode\":1,\"start\":12,\"end\":null", "            [X] From:         to "},
  };
  for (const auto& c : cases) {
    const std::string text =
        rules(std::string("{\"frequency\":0,\"offsets\":{\"days\":[3]},") + c.members + "}");
    EXPECT_TRUE(hasLine(text, c.line)) << c.members << "\n" << text;
  }
}

// The day grid runs down its columns: 1 to 11, 12 to 22, then 23 to 31 with the last-day box at
// the bottom. Row ten therefore has two boxes. Day 31 ticks its own box and leaves the last-day
// box alone, and an empty months list still draws the month grid.
TEST_F(ScheduleTest, MonthlyGridMarksDaysAndTheLastDay) {
  EXPECT_EQ(rules("{\"frequency\":1,\"mode\":0,\"offsets\":{\"days\":[1,31],\"months\":[]},"
                  "\"start\":\"T03:00:00\"}"),
            "          Schedule:          Full: Monthly\n"
            "            [X] 1st     [ ] 12th    [ ] 23rd\n"
            "            [ ] 2nd     [ ] 13th    [ ] 24th\n"
            "            [ ] 3rd     [ ] 14th    [ ] 25th\n"
            "            [ ] 4th     [ ] 15th    [ ] 26th\n"
            "            [ ] 5th     [ ] 16th    [ ] 27th\n"
            "            [ ] 6th     [ ] 17th    [ ] 28th\n"
            "            [ ] 7th     [ ] 18th    [ ] 29th\n"
            "            [ ] 8th     [ ] 19th    [ ] 30th\n"
            "            [ ] 9th     [ ] 20th    [X] 31st\n"
            "            [ ] 10th    [ ] 21st\n"
            "            [ ] 11th    [ ] 22nd    [ ] Last day of the month\n"
            "\n"
            "            Start time:      03:00\n"
            "\n"
            "            Repeat every:    [ ] Jan     [ ] Apr     [ ] Jul     [ ] Oct \n"
            "                             [ ] Feb     [ ] May     [ ] Aug     [ ] Nov \n"
            "                             [ ] Mar     [ ] Jun     [ ] Sep     [ ] Dec \n"
            "\n");
}

// Valid values are 0 to 6 in a weekly rule, 1 to 31 or -1 for the last day in a monthly one, and 1
// to 12 for months. Others are ignored instead of wrapping round: 7 is not Sunday. The largest and
// smallest int values guard the range check against overflow in index arithmetic.
TEST_F(ScheduleTest, DayAndMonthValuesOutsideTheirGridsMarkNothing) {
  const struct {
    int frequency;
    const char* days;
    const char* months;
    std::vector<std::string> marked;  // the boxes that show "X"
  } cases[] = {
      {0, "[7]", "[]", {}},
      {0, "[-1,7,2147483647,-2147483648]", "[]", {}},
      {0, "[0,6]", "[]", {"[X] Sunday", "[X] Saturday"}},
      {1, "[-1]", "[]", {"[X] Last day of the month"}},
      {1, "[0,32,-2,2147483647,-2147483648]", "[]", {}},
      {1, "[11,22,10,21]", "[]", {"[X] 11th", "[X] 22nd", "[X] 10th", "[X] 21st"}},
      {1, "[5]", "[0,13,-1,2147483647]", {"[X] 5th"}},
      {1, "[5]", "[1,6,12]", {"[X] 5th", "[X] Jan", "[X] Jun", "[X] Dec"}},
      {1, "[5]", "[3,3]", {"[X] 5th", "[X] Mar"}},
  };
  for (const auto& c : cases) {
    const std::string text = rules("{\"frequency\":" + std::to_string(c.frequency) +
                                   ",\"mode\":0,\"offsets\":{\"days\":" + c.days +
                                   ",\"months\":" + c.months + "},\"start\":\"T01:00:00\"}");
    size_t marks = 0;
    for (size_t at = text.find("[X]"); at != std::string::npos; at = text.find("[X]", at + 1))
      ++marks;
    // The count together with the search for the expected boxes proves that no other box is
    // ticked. It also shows that a repeated month, as in [3,3], gives one mark.
    EXPECT_EQ(marks, c.marked.size()) << c.days << " " << c.months << "\n" << text;
    for (const std::string& box : c.marked) EXPECT_NE(text.find(box), std::string::npos) << box;
    // Values outside the grids are skipped silently, without an entry in the error log.
    EXPECT_EQ(errorLog(), "");
  }
}

// Frequency 2 shares the monthly heading, day grid and time lines with frequency 1. The month,
// repeats and interval are supplied to show that they have no effect here.
TEST_F(ScheduleTest, FrequencyTwoIsMonthlyWithTimeLinesButNoRepeatOrMonthGrid) {
  const std::string text =
      rules("{\"frequency\":2,\"mode\":1,\"offsets\":{\"days\":[-1],\"months\":[1]},"
            "\"start\":\"T09:00:00\",\"end\":\"T10:00:00\",\"repeats\":30,\"interval\":1}");
  EXPECT_EQ(lines(text).front(), "          Schedule:          Incremental: Monthly");
  EXPECT_TRUE(hasLine(text, "            [ ] 11th    [ ] 22nd    [X] Last day of the month"));
  EXPECT_TRUE(hasLine(text, "            [X] From:        09:00 to 10:00"));
  // The month grid starts with this same label, so its absence rules out the grid as well as a
  // repeat line.
  EXPECT_EQ(text.find("Repeat every:"), std::string::npos) << text;
  // The last 31 characters are the 28 of the "All day" line plus three line breaks, so nothing but
  // empty lines may follow that line.
  EXPECT_EQ(text.substr(text.size() - 31), "            [ ] All day     \n\n\n");
}

// The first rule ticks the whole week and sets a time and an interval. The second has a day
// outside the grid, no start and an interval without wording, so a tick, time or repeat line left
// over from the first would show up. Its days list must not be empty, or the grid would be left
// out.
TEST_F(ScheduleTest, NothingOfOneRuleShowsInTheNext) {
  const std::string text =
      rules("{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[0,1,2,3,4,5,6]},"
            "\"start\":\"T01:00:00\",\"interval\":1},"
            "{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[9]},\"interval\":9}");
  // Cuts at the last heading, which leaves the second rule's text.
  const std::string second = text.substr(text.rfind("          Schedule:"));
  EXPECT_EQ(second, "          Schedule:          Full: Weekly\n" + BLANK_WEEK +
                        "            Start time:      \n\n\n");
}

TEST_F(ScheduleTest, DayElementsOfAnotherTypeReadAsZero) {
  // A typed read of a non-integer answers 0: Sunday in a weekly rule, nothing in a monthly one.
  std::string text = rules("{\"frequency\":0,\"mode\":0,\"offsets\":{\"days\":[\"3\"]}}");
  EXPECT_NE(text.find("[X] Sunday"), std::string::npos) << text;
  text = rules("{\"frequency\":1,\"mode\":0,\"offsets\":{\"days\":[\"3\"]}}");
  // If the text "3" were converted to a number, the box for the 3rd would be ticked here.
  EXPECT_EQ(text.find("[X]"), std::string::npos) << text;
}

}  // namespace
