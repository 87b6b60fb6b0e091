// The main of every unit-test program: returns process-wide objects to their
// first-use state after each test.
#include <gtest/gtest.h>

#include "engine/foundation/test_hooks.h"

namespace {

class ResetListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { engine::testing::resetProcessWideObjects(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    return RUN_ALL_TESTS();
}
