#include "activity/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

namespace activity {

std::string iso_utc(std::int64_t unix_seconds) {
  const std::int64_t seconds = unix_seconds < 0 ? 0 : unix_seconds;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;

  // Proleptic Gregorian calendar counted in eras of 400 years (146097 days)
  // that start on 0000-03-01, so the leap day is the last day of a year.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = shifted / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, of_day / 3600,
                     of_day % 3600 / 60, of_day % 60);
}

std::string now_iso(const base::clock::WallClock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  // Whole seconds, rounded down also before 1970 (which iso_utc then clamps).
  return iso_utc(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

}  // namespace activity
