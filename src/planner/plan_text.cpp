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

#include "planner/planner.hpp"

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

// A limit of time as it was asked for, in its largest whole unit: "1 day",
// "6 hours", "90 s"; a fraction of a second as "0.5 s".
std::string limit_text(double seconds) {
    struct Unit {
        double seconds;
        const char* one;
        const char* many;
    };
    constexpr Unit units[] = {
        {86400, " day", " days"}, {3600, " hour", " hours"}, {60, " min", " min"}};
    for (const Unit& unit : units) {
        const double count = seconds / unit.seconds;
        if (count >= 1 && count == std::floor(count) && count < 1e15) {
            return std::to_string(static_cast<long long>(count)) +
                   (count == 1 ? unit.one : unit.many);
        }
    }
    if (seconds == std::floor(seconds) && seconds < 1e15) {
        return std::to_string(static_cast<long long>(seconds)) + " s";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Bytes in the largest binary unit that leaves a figure of at least 1.
std::string about_bytes(double bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    // Bytes are whole: "1 byte", "512 bytes".
    if (unit == 0) {
        const long long whole = std::llround(bytes);
        return std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
    }
    return about(bytes) + " " + units[unit];
}

}  // namespace

std::string refusal(const Plan& plan, const Capacity& capacity) {
    if (fits(plan, capacity)) return {};
    const std::string digits = about_digits(plan.answer_bits);  // "about 30 digits"
    const std::string past_limit =
        ", more than the " + limit_text(capacity.seconds) + " that --max-time allows";
    if (plan.bytes <= capacity.bytes) {
        return "counting it would take " + about_time(plan.seconds) + past_limit +
               " (its count has " + digits + ")";
    }
    std::string why = "counting it would need about " + about_bytes(plan.bytes) +
                      " of memory (its count has " + digits + "), more than the " +
                      about_bytes(capacity.bytes) + " this process may use";
    if (plan.seconds > capacity.seconds) {
        // Where a slower way fits the memory, its time says more.
        const bool in_memory = plan.seconds_in_memory > plan.seconds &&
                               plan.seconds_in_memory < std::numeric_limits<double>::infinity();
        why += ", and would take " + about_time(plan.seconds) +
               (in_memory ? " (" + about_time(plan.seconds_in_memory) + " in that memory)" : "") +
               past_limit;
    } else if (plan.seconds_in_memory > capacity.seconds &&
               plan.seconds_in_memory < std::numeric_limits<double>::infinity()) {
        why += "; counting it in that memory would take " + about_time(plan.seconds_in_memory) +
               past_limit;
    }
    return why;
}

std::string plan_summary(const BoardParameters& p, const Plan& plan, const Machine& machine) {
    if (const std::optional<int> plain = plain_count(p, p.a, p.b)) {
        return "no counting needed: the count is " + std::to_string(*plain);
    }
    if (const std::string why = refusal(plan, capacity_for(plan, machine)); !why.empty()) {
        return "refused: " + why;
    }
    const std::string processes =
        plan.spread ? " of " + std::to_string(machine.spread.processes) + " processes" : "";
    // A time of a tenth of a second or more by speeds not measured here says
    // so; a plan past a second has them measured first (measured_plan_summary).
    const bool unmeasured =
        plan.seconds >= 0.1 && !machine.speeds.measured[static_cast<std::size_t>(plan.method)];
    return std::string(method_name(plan.method)) + " on " + std::to_string(plan.threads) +
           (plan.threads == 1 ? " thread" : " threads") + processes + ": " +
           about_time(plan.seconds) + " and " + about_bytes(plan.bytes) + "; the count has " +
           about_digits(plan.answer_bits) +
           (unmeasured ? "; the time by the reference machine's speeds, not measured here" : "");
}

std::string plan_summary(const BoardParameters& p, const Machine& machine) {
    return plan_summary(p, plan_count(p, p.a, p.b, machine), machine);
}

}  // namespace brickpaths
