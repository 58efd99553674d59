# The shell's test fixture (ShellTestSupport.h): its screens' makers and sign-in step,
# compiled once for every program that uses it, the shell's and the school's; included by
# the first folder that needs it. What builds on the UI test base stays in the header.
# The flat API is the program's to choose (the real one or the fake).
find_package(SQLite3 REQUIRED)
add_library(kv_shell_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ShellTestSupport.cpp)
target_link_libraries(kv_shell_test_support PUBLIC kv_shell kv_views kv_screen_fixture standin_web SQLite::SQLite3
                                                   GTest::gtest Threads::Threads)
