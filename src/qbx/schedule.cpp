// The schedule rules of one backup job, with their day and month grids.
#include <cstring>

#include "base/nls.h"
#include "linux/section.h"
#include "qbx/expression.h"
#include "qbx/jobs.h"

using survey::report;

namespace qbx {

namespace {

constexpr size_t DAY_CELLS = 32;  // monthly days 1 to 31, then the last day of the month
constexpr size_t LAST_DAY_CELL = 31;
constexpr size_t MONTH_CELLS = 12;
constexpr size_t TIME_SIZE = 32;  // 31 characters kept

// The cell a day value marks, or -1 when the value is ignored. Nothing outside the grids is
// ever read or written: weekly 0 to 6, monthly 1 to 31 and -1 for the last day.
int dayCell(bool weekly, int day) {
  // A weekly value is its own cell, with 0 for Sunday. Monthly days move down by one, so 15 marks
  // cell 14, while 0 and 32 give -1.
  if (weekly) return day >= 0 && day <= 6 ? day : -1;
  if (day == -1) return static_cast<int>(LAST_DAY_CELL);
  return day >= 1 && day <= 31 ? day - 1 : -1;
}

// Month 1 gives cell 0 and 12 gives cell 11; 0 or 13 gives -1, which writeRepeat skips.
int monthCell(int month) { return month >= 1 && month <= 12 ? month - 1 : -1; }

// Uses cells 0 to 6 only. It takes the full DAY_CELLS array so that writeRule can fill one array
// for either grid.
void writeWeeklyGrid(const char (&marks)[DAY_CELLS]) {
  report("            [%c] %-10s  [%c] %-10s\n", marks[0], _("Sunday"), marks[4], _("Thursday"));
  report("            [%c] %-10s  [%c] %-10s\n", marks[1], _("Monday"), marks[5], _("Friday"));
  report("            [%c] %-10s  [%c] %-10s\n", marks[2], _("Tuesday"), marks[6], _("Saturday"));
  report("            [%c] %-10s\n\n", marks[3], _("Wednesday"));
}

void writeMonthlyGrid(const char (&marks)[DAY_CELLS]) {
  // N_ only marks the texts for translation, since a static table is built once; the _() at each
  // use looks up the translation.
  static const char* const ordinals[31] = {
      N_("1st"),  N_("2nd"),  N_("3rd"),  N_("4th"),  N_("5th"),  N_("6th"),  N_("7th"),
      N_("8th"),  N_("9th"),  N_("10th"), N_("11th"), N_("12th"), N_("13th"), N_("14th"),
      N_("15th"), N_("16th"), N_("17th"), N_("18th"), N_("19th"), N_("20th"), N_("21st"),
      N_("22nd"), N_("23rd"), N_("24th"), N_("25th"), N_("26th"), N_("27th"), N_("28th"),
      N_("29th"), N_("30th"), N_("31st")};
  // Line k shows the days k, k + 11 and k + 22 (cells k - 1, k + 10, k + 21).
  for (int line = 0; line < 9; ++line) {
    // The first pass shows the 1st, 12th and 23rd, the ninth the 9th, 20th and 31st. A tenth pass
    // would need ordinals[31], one past the end of the table, so the last two lines are written
    // separately.
    report("            [%c] %-4s    [%c] %-4s    [%c] %-4s\n", marks[line], _(ordinals[line]),
           marks[line + 11], _(ordinals[line + 11]), marks[line + 22], _(ordinals[line + 22]));
  }
  report("            [%c] %-4s    [%c] %-4s\n", marks[9], _(ordinals[9]), marks[20],
         _(ordinals[20]));
  report("            [%c] %-4s    [%c] %-4s    [%c] %-4s\n\n", marks[10], _(ordinals[10]),
         marks[21], _(ordinals[21]), marks[LAST_DAY_CELL], _("Last day of the month"));
}

// The months run down the columns, three to a column: the first line holds Jan, Apr, Jul and Oct.
// Only that line carries the label; the others pad the same width with an empty text.
void writeMonthGrid(const char (&marks)[MONTH_CELLS]) {
  static const char* const names[MONTH_CELLS] = {N_("Jan"), N_("Feb"), N_("Mar"), N_("Apr"),
                                                 N_("May"), N_("Jun"), N_("Jul"), N_("Aug"),
                                                 N_("Sep"), N_("Oct"), N_("Nov"), N_("Dec")};
  for (int line = 0; line < 3; ++line) {
    report("            %-16s [%c] %-4s    [%c] %-4s    [%c] %-4s    [%c] %-4s\n",
           line == 0 ? _("Repeat every:") : "", marks[line], _(names[line]), marks[line + 3],
           _(names[line + 3]), marks[line + 6], _(names[line + 6]), marks[line + 9],
           _(names[line + 9]));
  }
}

void writeTimeLines(JsonDocument& backup, int j, int r, int mode) {
  // Zero-filled buffers, so that "from the second character on" of a text shorter than that
  // reads as empty instead of past its end.
  char start[TIME_SIZE];
  char end[TIME_SIZE];
  backup.getValue<char*>(at("[%d]->schedule->rules[%d]->start", j, r).text, start, sizeof start);
  backup.getValue<char*>(at("[%d]->schedule->rules[%d]->end", j, r).text, end, sizeof end);
  // Mode 0 has a single start time and its end is not shown. Skipping the first character and
  // keeping five turns "T08:30:00" into "08:30".
  if (mode == 0) {
    report("            %-16s %.5s\n\n", _("Start time:"), start + 1);
  } else if (strcmp(start, "T00:00:00") == 0 && strcmp(end, "T23:59:00") == 0) {
    // The all-day rule shows the product's default window unticked beside a ticked "All day".
    report("            [ ] %-12s %.5s %s %.5s\n", _("From:"), "08:00", _("to"), "18:00");
    report("            [X] %-12s\n\n", _("All day"));
  } else {
    // Reached unless both texts match the all-day pair exactly: "T00:00:00" with "T23:59:59" is
    // shown as a window from 00:00 to 23:59.
    report("            [X] %-12s %.5s %s %.5s\n", _("From:"), start + 1, _("to"), end + 1);
    report("            [ ] %-12s\n\n", _("All day"));
  }
}

// Picks the one member that describes the repetition: interval for a weekly rule of mode 0,
// repeats for a weekly rule of mode 1, the months array for frequency 1 in either mode. Other
// combinations write nothing.
void writeRepeat(JsonDocument& backup, int j, int r, int frequency, int mode) {
  if (frequency == 0 && mode == 0) {
    const char* period = nullptr;
    switch (backup.getValue<int>(at("[%d]->schedule->rules[%d]->interval", j, r).text)) {
      case 1:
        period = _("week");
        break;
      case 2:
        period = _("other week");
        break;
      case 3:
        period = _("third week");
        break;
      default:
        break;
    }
    // An interval outside 1 to 3 leaves the line out.
    if (period != nullptr) report("            %-16s %s\n", _("Repeat every:"), period);
  } else if (frequency == 0 && mode == 1) {
    const int repeats = backup.getValue<int>(at("[%d]->schedule->rules[%d]->repeats", j, r).text);
    // Values below 60 are shown as minutes, so 45 reads "45 minutes". Above 60 the integer
    // division drops the remainder: 150 reads "2 hours".
    if (repeats < 60) {
      report("            %-16s %d %s\n", _("Repeat every:"), repeats, _("minutes"));
    } else if (repeats == 60) {
      report("            %-16s %d %s\n", _("Repeat every:"), 1, _("hour"));
    } else {
      // 61 to 119 minutes read "1 hours", as the product's own console shows them.
      report("            %-16s %d %s\n", _("Repeat every:"), repeats / 60, _("hours"));
    }
  } else if (frequency == 1) {
    char marks[MONTH_CELLS];
    // Spaces, not zeros, because each cell is printed with %c whether it is marked or not.
    memset(marks, ' ', sizeof marks);
    const int64_t count =
        backup.getArraySize(at("[%d]->schedule->rules[%d]->offsets->months[]", j, r).text);
    // With no months listed the loop does not run and the grid is still written, all cells blank.
    for (int64_t m = 0; m < count; ++m) {
      const int cell = monthCell(backup.getValue<int>(
          at("[%d]->schedule->rules[%d]->offsets->months[%d]", j, r, static_cast<int>(m)).text));
      if (cell >= 0) marks[cell] = 'X';
    }
    writeMonthGrid(marks);
  }
}

// Writes the heading line first, then lets the days array decide whether the grid, time and repeat
// parts follow.
void writeRule(JsonDocument& backup, int j, int r) {
  const int frequency = backup.getValue<int>(at("[%d]->schedule->rules[%d]->frequency", j, r).text);
  const int mode = backup.getValue<int>(at("[%d]->schedule->rules[%d]->mode", j, r).text);
  // Any mode other than 0 is headed Incremental and any frequency other than 0 Monthly, whereas
  // writeRepeat compares with exactly 1.
  report("          %-18s %s: %s\n", _("Schedule:"), mode == 0 ? _("Full") : _("Incremental"),
         frequency == 0 ? _("Weekly") : _("Monthly"));

  const int64_t days =
      backup.getArraySize(at("[%d]->schedule->rules[%d]->offsets->days[]", j, r).text);
  // A rule without days shows its heading line only; its times and repetition are not even read.
  if (days >= 1) {
    const bool weekly = frequency == 0;
    char marks[DAY_CELLS];
    memset(marks, ' ', sizeof marks);
    for (int64_t d = 0; d < days; ++d) {
      const int cell = dayCell(weekly, backup.getValue<int>(
          at("[%d]->schedule->rules[%d]->offsets->days[%d]", j, r, static_cast<int>(d)).text));
      // The check keeps an ignored value from indexing before the array. A day listed twice just
      // sets the same mark again.
      if (cell >= 0) marks[cell] = 'X';
    }
    if (weekly) {
      writeWeeklyGrid(marks);
    } else {
      writeMonthlyGrid(marks);
    }
    writeTimeLines(backup, j, r, mode);
    writeRepeat(backup, j, r, frequency, mode);
  }
  // Stands outside the condition so that a rule without days is closed by its empty line too.
  report("\n");
}

}  // namespace

void writeJobSchedules(JsonDocument& backup, int j) {
  const int64_t rules = backup.getArraySize(at("[%d]->schedule->rules[]", j).text);
  // Rules appear in the order of the array. The index is narrowed to int because the paths format
  // it with %d.
  for (int64_t r = 0; r < rules; ++r) writeRule(backup, j, static_cast<int>(r));
}

}  // namespace qbx
