// Running as on a processor without some features: LAMPS_HIDE_CPU_FEATURES="AVX512BW, GFNI"
// hides the features it names through the platform's seam (seams.h), so that every routine
// that needs one reads as not supported. A test program that links hidden_features.cpp hides
// them for its whole run; the planted lamps-stats calls hide_features_named_by_the_environment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cpu.h"
#include "seams.h"

// Hides the features LAMPS_HIDE_CPU_FEATURES names and returns their mask (0 without it); a
// name it does not know ends the program with one line on standard error and status 2.
inline std::uint32_t hide_features_named_by_the_environment() {
    const char* names = std::getenv("LAMPS_HIDE_CPU_FEATURES");
    if (names == nullptr) return 0;
    const std::optional<std::uint32_t> mask = parse_cpu_feature_names(names);
    if (!mask) {
        std::fprintf(stderr, "LAMPS_HIDE_CPU_FEATURES: an unknown feature name in \"%s\"\n", names);
        std::exit(2);
    }
    hide_cpu_features(*mask);
    return *mask;
}

// What LAMPS_HIDE_CPU_FEATURES hides for the whole run of a test program (hidden_features.cpp).
extern std::uint32_t hidden_for_the_run;

// Hides more features for one test, and shows them again after it.
class HidingFeatures {
public:
    explicit HidingFeatures(std::uint32_t more) { hide_cpu_features(hidden_for_the_run | more); }
    ~HidingFeatures() { hide_cpu_features(hidden_for_the_run); }
    HidingFeatures(const HidingFeatures&) = delete;
    HidingFeatures& operator=(const HidingFeatures&) = delete;
};
