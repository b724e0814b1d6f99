# The office file writers and reader of the automation servers.
pkg_check_modules(MIXDECK_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(MIXDECK_XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(mixdeck_platform PUBLIC PkgConfig::MIXDECK_LIBZIP PkgConfig::MIXDECK_XLSXWRITER)

# The file layer's own units (with the marking of the system's names and
# reasons in its messages), which the updater (a plain program without
# the rest of this library) is built from too.
set(MIXDECK_FILEIO_SOURCES
    ${PROJECT_SOURCE_DIR}/src/platform/AtomicWriter.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/FileProblems.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/FileRead.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/HeldFolder.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/LinkWalk.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/MountInfo.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/MountOptions.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/Replacement.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/SystemText.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/WriteAccess.cpp
    PARENT_SCOPE)
