// The end-to-end test's main: the private network namespace must be entered while the process
// still has a single thread, before GoogleTest or any fixture starts something.
#include <gtest/gtest.h>

#include "e2e/private_network.h"

int main(int argc, char** argv) {
    quorvel::e2e::enterPrivateNetwork();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
