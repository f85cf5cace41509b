# stowbox_library(NAME DEPS <targets...>)
# One static library per source folder: every .cpp in the calling folder (and its non-gui subfolders listed
# with SUBDIRS) belongs to it. Headers are included as "<folder>/<file>.h" from src/.
function(stowbox_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(sub IN LISTS ARG_SUBDIRS)
        file(GLOB subsources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
        list(APPEND sources ${subsources})
    endforeach()
    list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
    if(NOT sources)
        # A folder whose code has not arrived yet still gives a library, so the link order stays valid.
        set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${placeholder} "")
        set(sources ${placeholder})
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# stowbox_test(NAME DEPS <targets...>)
# One GoogleTest program per test folder, registered with CTest test by test.
function(stowbox_test name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} stowbox_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        STOWBOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        STOWBOX_BINARY_DIR="${PROJECT_BINARY_DIR}"
        STOWBOX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
