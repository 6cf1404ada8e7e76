// The main of every test program that mounts, unmounts or starts the
// daemon: the whole program, and every program it starts, runs in a private
// mount namespace of its own.
#include <gtest/gtest.h>

#include "private_mounts.h"

int main(int argc, char** argv) {
  rackfs::testing_support::EnterPrivateMountNamespace();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
