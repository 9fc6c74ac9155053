// SPDX-License-Identifier: MIT
#include "revisions.h"

#include <charconv>
#include <ctime>
#include <optional>

namespace demo {

namespace {

using Kind = RevisionBound::Kind;

// What a warning says when no file has a revision in a range: for a lone
// specifier, and for a range whose files have revisions only above its end
// or only below its start.
struct Wording {
  std::string_view lone, upTo, from;
};
constexpr Wording kRevisionWords{"no file(s) at that revision",
                                 "no revision(s) below that revision",
                                 "no revision(s) above that revision"};
constexpr Wording kChangeWords{"no file(s) at that changelist number",
                               "no revision(s) below that changelist number",
                               "no revision(s) above that changelist number"};
constexpr Wording kTimeWords{"no file(s) as of that date", "no revision(s) before that date",
                             "no revision(s) after that date"};

// Kinds without words of their own, such as head, have and label, take those for revisions when
// they bound a range.
const Wording& wordingOf(Kind kind) {
  if (kind == Kind::change) return kChangeWords;
  if (kind == Kind::time) return kTimeWords;
  return kRevisionWords;
}

std::string_view loneWording(const RevisionBound& bound) {
  if (bound.kind == Kind::have) return "file(s) not on client";
  if (bound.kind == Kind::label) return "no file(s) in label";
  return wordingOf(bound.kind).lone;
}

// Expects a month from 1 to 12 and a real day, which readDate checks first. Years are counted from
// March, so that a leap day is the last day of its year; January and February belong to the year
// before.
std::int64_t secondsSince1970(std::int64_t year, int month, int day) {
  // Days from 1970-01-01 to the date, by the proleptic Gregorian calendar.
  year -= month <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 falls in era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // With March as month 0, the term (153 * m + 2) / 5 is the number of days before the month: 0
  // for March, 31 for April, 61 for May.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the days in 400 years, 719468 those from 0000-03-01 to 1970-01-01. For 1970-01-01
  // itself the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
  return (era * 146097 + dayOfEra - 719468) * 86400;
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A number of exactly `digits` digits at the front of `text`, cut off it
// with the separator after it when one is asked for.
std::optional<int> takeDigits(std::string_view& text, std::size_t digits, char separator) {
  // On failure `text` may already have lost its digits, so a caller must give up the whole value,
  // as readDate does.
  if (text.size() < digits) return std::nullopt;
  int number = 0;
  if (!parseNumber(text.substr(0, digits), number)) return std::nullopt;
  text.remove_prefix(digits);
  if (separator != '\0') {
    if (text.empty() || text.front() != separator) return std::nullopt;
    text.remove_prefix(1);
  }
  return number;
}

// yyyy/mm/dd or yyyy/mm/dd:hh:mm:ss, in UTC.
std::optional<std::int64_t> readDate(std::string_view text) {
  // Taken before takeDigits shortens `text`. The two exact lengths also rule out anything left
  // over after the last field.
  const bool withTime = text.size() == 19;
  if (text.size() != 10 && !withTime) return std::nullopt;
  const std::optional<int> year = takeDigits(text, 4, '/');
  const std::optional<int> month = takeDigits(text, 2, '/');
  const std::optional<int> day = takeDigits(text, 2, withTime ? ':' : '\0');
  // The order matters: daysIn indexes a table by month, so the month's range must be tested before
  // the day is.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > daysIn(*year, *month))
    return std::nullopt;
  std::int64_t seconds = secondsSince1970(*year, *month, *day);
  if (!withTime) return seconds;
  const std::optional<int> hour = takeDigits(text, 2, ':');
  const std::optional<int> minute = takeDigits(text, 2, ':');
  const std::optional<int> second = takeDigits(text, 2, '\0');
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  // 1970/01/02:01:00:00 gives 86400 + 3600 = 90000.
  return seconds + *hour * 3600 + *minute * 60 + *second;
}

std::optional<RevisionBound> readRevision(const Session& s, std::string_view value) {
  int number = 0;
  if (value == "head") return RevisionBound{Kind::head, 0, {}};
  if (value == "have") return RevisionBound{Kind::have, 0, s.client};
  // Revision 0 stands for none: no revision is at or below it, so as an upper bound it admits
  // nothing.
  if (value == "none") return RevisionBound{Kind::revision, 0, {}};
  if (parseNumber(value, number)) return RevisionBound{Kind::revision, number, {}};
  return std::nullopt;
}

// After "@": a change (also as "=n", which a range reads as "n"), a time, a
// label or a client, in that order.
std::optional<RevisionBound> readPoint(const Session& s, std::string_view value) {
  int number = 0;
  // Numbers are tried first, so a label or client whose name reads as a number can't be reached by
  // that name.
  if (parseNumber(value.starts_with('=') ? value.substr(1) : value, number))
    return RevisionBound{Kind::change, number, {}};
  if (std::optional<std::int64_t> date = readDate(value))
    return RevisionBound{Kind::time, *date, {}};
  if (value == "now")
    return RevisionBound{Kind::time, static_cast<std::int64_t>(std::time(nullptr)), {}};
  // A name that is both a label and a client is taken as the label.
  if (findLabel(value)) return RevisionBound{Kind::label, 0, std::string(value)};
  if (isClient(s, value)) return RevisionBound{Kind::have, 0, std::string(value)};
  return std::nullopt;
}

// Gives either the bound or the error record to send back; callers test for the Record before they
// use the bound.
std::variant<RevisionBound, Record> readBound(const Session& s, char mark, std::string_view value) {
  std::optional<RevisionBound> bound = mark == '#' ? readRevision(s, value) : readPoint(s, value);
  if (bound) return std::move(*bound);
  return errorRecord(mark == '#'
                         ? "Invalid revision number '#" + std::string(value) + "'.\n"
                         : "Invalid changelist/client/label/date '@" + std::string(value) + "'.\n",
                     kSeverityFailed, kGenericUsage);
}

// @=n, @<n and @>n: the ranges of changes they stand for.
std::optional<RevisionRange> changeRange(std::string_view value) {
  int number = 0;
  // The size test comes first because front() below needs a character. A plain number such as "12"
  // gets past this line, but its "1" is no operator, so it ends in the default case and is read as
  // a point.
  if (value.size() < 2 || !parseNumber(value.substr(1), number)) return std::nullopt;
  const RevisionBound open{}, at{Kind::change, number, {}};
  const Wording& words = kChangeWords;
  switch (value.front()) {
    case '=':
      return RevisionRange{at, at, false, words.lone, words.lone};
    case '<':
      // Bounds are inclusive, so @<5 becomes "up to 4" and @>5 "from 6".
      return RevisionRange{open, {Kind::change, number - 1, {}}, false, words.upTo, words.upTo};
    case '>':
      return RevisionRange{{Kind::change, number + 1, {}}, open, false, words.from, words.from};
    default:
      return std::nullopt;
  }
}

std::variant<RevisionRange, Record> loneRange(const Session& s, char mark, std::string_view value) {
  // Tried before readBound, which would take "=5" as plain change 5 and so admit everything up to
  // it.
  if (mark == '@')
    if (std::optional<RevisionRange> changes = changeRange(value)) return std::move(*changes);
  auto bound = readBound(s, mark, value);
  if (auto* invalid = std::get_if<Record>(&bound)) return std::move(*invalid);
  RevisionRange range;
  // A lone specifier is an upper bound: @5 admits change 5 and all before it.
  range.upper = std::get<RevisionBound>(std::move(bound));
  range.exact = range.upper.kind == Kind::revision;
  range.noneUpTo = range.noneFrom = loneWording(range.upper);
  return range;
}

// The change must exist in the depot, as the result of findChange is used without a test.
std::int64_t changeTime(int change) {
  std::int64_t seconds = 0;
  const std::string_view time = findChange(change)->time;
  std::from_chars(time.data(), time.data() + time.size(), seconds);
  return seconds;
}

// The revision a bound of a kind that names one gives the file; 0 for none.
std::int64_t revisionNamed(const RevisionBound& bound, std::span<const Revision* const> file) {
  // `file` must hold at least one revision, with the newest last.
  const Revision& head = *file.back();
  switch (bound.kind) {
    case Kind::revision:
      return bound.number;
    case Kind::head:
      return head.rev;
    case Kind::have:
      // A client has no copy of a file whose head is deleted. The client's name in the bound plays
      // no part.
      return head.action == "delete" ? 0 : head.rev;
    case Kind::label: {
      // readPoint makes a label bound only once findLabel has found the name, so the pointer is
      // used directly.
      const Label* label = findLabel(bound.name);
      // The last match wins. With revisions 1, 2, 3 from changes 2, 5, 9 and a label at change 6,
      // the file is held at 2; outside the label's view it stays 0.
      std::int64_t held = 0;
      for (const Revision* r : file)
        if (matches(label->view, r->depotFile) && r->change <= label->change) held = r->rev;
      return held;
    }
    default:
      return 0;
  }
}

bool admitsFrom(const RevisionBound& bound, const Revision& r, std::int64_t named) {
  switch (bound.kind) {
    case Kind::open:
      return true;
    case Kind::change:
      return r.change >= bound.number;
    case Kind::time:
      return changeTime(r.change) >= bound.number;
    case Kind::revision:
      return r.rev >= named;
    default:
      // Without the test for 0, a file that the label or client doesn't hold would have all its
      // revisions admitted.
      return named > 0 && r.rev >= named;
  }
}

bool admitsUpTo(const RevisionBound& bound, const Revision& r, std::int64_t named) {
  switch (bound.kind) {
    case Kind::open:
    case Kind::head:
      return true;
    case Kind::change:
      return r.change <= bound.number;
    case Kind::time:
      return changeTime(r.change) <= bound.number;
    default:
      // Covers revision, have and label; a named revision of 0 admits nothing.
      return r.rev <= named;
  }
}

}  // namespace

std::variant<RevisionRange, Record> readRevisionRange(const Session& s, std::string_view spec) {
  if (spec.empty()) return RevisionRange{};
  const char mark = spec.front();
  std::string_view first = spec.substr(1);
  const std::size_t comma = first.find(',');
  if (comma == std::string_view::npos) return loneRange(s, mark, first);
  std::string_view second = first.substr(comma + 1);
  first = first.substr(0, comma);
  // The second end takes the mark of the first unless it has its own: "#2,4" equals "#2,#4", while
  // "@2,#4" mixes the two.
  char secondMark = mark;
  if (second.starts_with('#') || second.starts_with('@')) {
    secondMark = second.front();
    second.remove_prefix(1);
  }
  // Ends of a range go straight to readBound, so "@=3,5" starts at change 3.
  auto lower = readBound(s, mark, first);
  if (auto* invalid = std::get_if<Record>(&lower)) return std::move(*invalid);
  auto upper = readBound(s, secondMark, second);
  if (auto* invalid = std::get_if<Record>(&upper)) return std::move(*invalid);
  RevisionRange range{std::get<RevisionBound>(std::move(lower)),
                      std::get<RevisionBound>(std::move(upper))};
  // Each end speaks in its own kind: for "@5,#9" the messages are "no revision(s) below that
  // revision" and "no revision(s) above that changelist number".
  range.noneUpTo = wordingOf(range.upper.kind).upTo;
  range.noneFrom = wordingOf(range.lower.kind).from;
  return range;
}

// Looks at the upper end alone; the lower bound and `exact` don't count here.
bool hasRevisionUpTo(std::span<const Revision* const> file, const RevisionRange& range) {
  const std::int64_t named = revisionNamed(range.upper, file);
  for (const Revision* r : file)
    if (admitsUpTo(range.upper, *r, named)) return true;
  return false;
}

std::vector<const Revision*> revisionsInRange(std::span<const Revision* const> file,
                                              const RevisionRange& range) {
  // Worked out once per file, since a label has to walk through all its revisions.
  const std::int64_t from = revisionNamed(range.lower, file);
  const std::int64_t upTo = revisionNamed(range.upper, file);
  std::vector<const Revision*> within;
  // #9 on a file with three revisions must give nothing; without this test all three would pass as
  // being at or below 9.
  if (range.exact && (upTo < 1 || upTo > file.back()->rev)) return within;
  // Goes backwards, so the newest comes first: #2,#3 gives revisions 3, 2.
  for (auto r = file.rbegin(); r != file.rend(); ++r)
    if (admitsFrom(range.lower, **r, from) && admitsUpTo(range.upper, **r, upTo))
      within.push_back(*r);
  return within;
}

}  // namespace demo
