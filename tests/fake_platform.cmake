# The in-memory platform that every unit test and fuzz target runs on,
# defined here alone. Both tests/ and fuzz/ include this file; the first
# to do so defines the library, as a build may have either without the
# other (the fuzz preset builds no tests).
include_guard(GLOBAL)
find_package(GTest REQUIRED)
add_library(ruvo_fake ${CMAKE_CURRENT_LIST_DIR}/fake_platform.cc)
target_link_libraries(ruvo_fake PUBLIC ruvo_platform GTest::gtest)
target_include_directories(ruvo_fake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
