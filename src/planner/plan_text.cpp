// The planner's words: a plan's one-line summary and a refusal's reasons,
// with figures as people read them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "cut_offs.hpp"
#include "planner.hpp"

namespace brickpaths {

namespace {

// A figure as people read it: two significant digits, thousands separated
// by commas ("3,200", "730,000", "2.5").
std::string about(double value) {
    if (value < 10) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", value);
        return text;
    }
    const double scale = std::pow(10.0, std::floor(std::log10(value)) - 1);
    std::string digits = std::to_string(static_cast<long long>(std::round(value / scale) * scale));
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// "about 1 digit", "about 7,300 digits": the count's decimal digits from its
// bits, a whole number.
std::string about_digits(double bits) {
    const double digits = std::max(1.0, std::round(bits * 0.30103));
    if (digits == 1) return "about 1 digit";
    return "about " + (digits < 10 ? std::to_string(static_cast<int>(digits)) : about(digits)) +
           " digits";
}

// A time as people read it: seconds below a minute, minutes below an hour,
// then hours.
std::string about_time(double seconds) {
    if (seconds < 0.1) return "under 0.1 s";
    if (seconds < 60) return "about " + about(seconds) + " s";
    if (seconds < 3600) return "about " + about(seconds / 60) + " min";
    return "about " + about(seconds / 3600) + " hours";
}

// Bytes in the largest binary unit that leaves a figure of at least 1.
std::string about_bytes(double bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    return about(bytes) + " " + units[unit];
}

}  // namespace

std::string refusal(const Plan& plan, const Capacity& capacity) {
    if (fits(plan, capacity)) return {};
    const std::string digits = about_digits(plan.answer_bits);  // "about 30 digits"
    const auto hours = [](double seconds) { return "about " + about(seconds / 3600) + " hours"; };
    if (plan.bytes <= capacity.bytes) {
        return "counting it would take " + hours(plan.seconds) + " (its count has " + digits + ")";
    }
    std::string why = "counting it would need about " + about_bytes(plan.bytes) +
                      " of memory (its count has " + digits + "), more than the " +
                      about_bytes(capacity.bytes) + " this process may use";
    if (plan.seconds > capacity.seconds) {
        why += ", and would take " + hours(plan.seconds);
    } else if (plan.seconds_in_memory > capacity.seconds &&
               plan.seconds_in_memory < std::numeric_limits<double>::infinity()) {
        why += "; counting it in that memory would take " + hours(plan.seconds_in_memory);
    }
    return why;
}

std::string plan_summary(const BoardParameters& p, const Machine& machine) {
    if (const std::optional<int> plain = plain_count(p, p.a, p.b)) {
        return "no counting needed: the count is " + std::to_string(*plain);
    }
    const Plan plan = plan_count(p, p.a, p.b, machine);
    if (const std::string why = refusal(plan, capacity_for(plan, machine)); !why.empty()) {
        return "refused: " + why;
    }
    const std::string processes =
        plan.spread ? " of " + std::to_string(machine.spread.processes) + " processes" : "";
    // A count measures the speeds before it starts; a plan does not.
    const bool unmeasured = plan.seconds > cut_offs::measured_from_seconds &&
                            !machine.speeds.measured[static_cast<std::size_t>(plan.method)];
    return std::string(method_name(plan.method)) + " on " + std::to_string(plan.threads) +
           (plan.threads == 1 ? " thread" : " threads") + processes + ": " +
           about_time(plan.seconds) + " and " + about_bytes(plan.bytes) + "; the count has " +
           about_digits(plan.answer_bits) +
           (unmeasured ? "; the time by the reference machine's speeds, not measured here" : "");
}

}  // namespace brickpaths
