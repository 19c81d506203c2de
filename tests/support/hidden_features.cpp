// The features LAMPS_HIDE_CPU_FEATURES names, hidden for the whole run of a test program.

#include "hidden_features.h"

#include <gtest/gtest.h>

std::uint32_t hidden_for_the_run = 0;

namespace {

class HiddenFeatures : public testing::Environment {
public:
    void SetUp() override { hidden_for_the_run = hide_features_named_by_the_environment(); }
};

testing::Environment* const hidden_features = testing::AddGlobalTestEnvironment(new HiddenFeatures);

}  // namespace
