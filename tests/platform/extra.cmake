# Widget tests drive dialogs and buttons with real key and mouse events.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_platform PRIVATE Qt6::Test)
# The held folder's condition asked by a writer thread while its owner
# goes, walks on several threads sharing the mount table while the
# mounts change, and the file dialog's folder reads ending after their
# dialog: on their own in a ThreadSanitizer build (scripts/test runs
# it there), a program of its own so that build compiles only them.
if(MIXDECK_SANITIZE STREQUAL "thread")
  add_executable(test_platform_threads ${PROJECT_SOURCE_DIR}/tests/platform/HeldConditionTest.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/platform/MountTableReuseTest.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/platform/FileChooserReadTest.cpp)
  target_include_directories(test_platform_threads PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_platform_threads PRIVATE mixdeck_platform mixdeck_testmain_qt GTest::gtest Qt6::Test)
  add_test(NAME platform_threads COMMAND test_platform_threads --gtest_filter=HeldCondition*:MountTableReuse.*Threads*:FileChooserRead.*)
  set_tests_properties(platform_threads PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endif()
