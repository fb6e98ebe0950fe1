// GoogleTest main for every host test binary: an access outside every
// simulated window fails the running test.
#include <gtest/gtest.h>

#include "SimPlatform.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  SimPlatform::SetDefaultFaultHandler([](const SimAccess &Access) {
    ADD_FAILURE() << "access outside every simulated window: " << Access;
  });
  return RUN_ALL_TESTS();
}
