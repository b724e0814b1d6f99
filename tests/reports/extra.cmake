# The tape report tests take the main window's time conversions.
target_link_libraries(test_reports PRIVATE mixdeck_compilation)
# The layout tests read the fuzz target's seed layouts.
target_compile_definitions(test_reports PRIVATE MIXDECK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The date and time fields are printed under every locale by a small probe
# that takes each locale from the environment, as a session gives it.
add_executable(mixdeck_sysfield_probe ${PROJECT_SOURCE_DIR}/tests/reports/probe/SysFieldProbe.cpp)
target_link_libraries(mixdeck_sysfield_probe PRIVATE mixdeck_reports)
add_dependencies(test_reports mixdeck_sysfield_probe)
target_compile_definitions(test_reports PRIVATE SYSFIELD_PROBE_PATH="$<TARGET_FILE:mixdeck_sysfield_probe>")
