// The main of every GoogleTest executable: the suite runs the splits of 2, 3, 4 and 8 threads
// whatever the machine's processors (the library otherwise never runs more threads than the process
// may use), so that a small machine checks them too. tests/base/processor_limit_test.cpp turns
// the limit back on to check it.
#include <gtest/gtest.h>

#include "base/threads.hpp"

int main(int argc, char** argv) {
    mvmix::allow_threads_beyond_processors(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
