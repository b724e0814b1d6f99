# The transfer tests start real servers as child processes with the
# networking tests' peer helpers.
target_sources(test_webupdate PRIVATE ${PROJECT_SOURCE_DIR}/tests/netclient/NetTestPeers.cpp)
target_link_libraries(test_webupdate PRIVATE Threads::Threads ZLIB::ZLIB)
find_package(ZLIB REQUIRED)
# The update window run as another account: a program of its own, which a
# test starts as that account (a child forked from the test program, whose
# toolkit has threads, must not make windows).
add_executable(mixdeck_own_record_probe ${PROJECT_SOURCE_DIR}/tests/webupdate/probe/OwnRecordProbe.cpp
               ${PROJECT_SOURCE_DIR}/tests/common/TestUtil.cpp)
target_include_directories(mixdeck_own_record_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(mixdeck_own_record_probe PRIVATE MIXDECK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                            MIXDECK_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(mixdeck_own_record_probe PRIVATE mixdeck_webupdate Qt6::Widgets Qt6::Test)
add_dependencies(test_webupdate mixdeck_own_record_probe)
target_compile_definitions(test_webupdate PRIVATE
  OWN_RECORD_PROBE_PATH="$<TARGET_FILE:mixdeck_own_record_probe>")
