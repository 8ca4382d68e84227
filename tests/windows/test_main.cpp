// The tests' main under Wine: gtest's own, ending as the programs do
// (FinishMain), since tests leave detached threads behind.
#include <gtest/gtest.h>

#include "detached_thread.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return pelorin::FinishMain(RUN_ALL_TESTS());
}
