// The lock tests run in a network namespace of their own, entered before anything
// else so that every thread and child process of the test shares it.
#include <gtest/gtest.h>

#include "support/private_netns.h"

int main(int argc, char** argv) {
    talverin::test::enterPrivateNetworkNamespace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
