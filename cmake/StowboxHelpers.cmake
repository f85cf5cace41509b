# A folder whose code has not arrived yet still gives a library, so the link order stays valid.
function(stowbox_add_static name sources)
    if(NOT sources)
        set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${placeholder} "")
        set(sources ${placeholder})
    endif()
    add_library(${name} STATIC ${sources})
endfunction()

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
    stowbox_add_static(${name} "${sources}")
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# stowbox_test(NAME DEPS <targets...> [LABELS <labels...>] [ONE_PROCESS])
# One GoogleTest program per test folder, registered with CTest test by test. ONE_PROCESS registers the whole
# program as one CTest test instead, for a suite whose shared set-up (a Wine prefix) is too slow to make again
# for every test; LABELS lets `ctest -L`/`ctest -LE` pick or leave out such programs.
function(stowbox_test name)
    cmake_parse_arguments(ARG "ONE_PROCESS" "" "DEPS;LABELS" ${ARGN})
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
        STOWBOX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(ARG_ONE_PROCESS)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "${ARG_LABELS}")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300 LABELS
                             "${ARG_LABELS}")
    endif()
endfunction()

# stowbox_qt_library(NAME DEPS <targets...>)
# The windows of one program: every .cpp and .h below the calling folder, subfolders included, except main.cpp,
# with moc and rcc run automatically. The program itself is main.cpp linked against this library, so the tests
# drive the very same windows.
function(stowbox_qt_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
    stowbox_add_static(${name} "${sources}")
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Qt6::Widgets Qt6::DBus ${ARG_DEPS})
endfunction()

# stowbox_qt_program(NAME LIBRARY <lib>): main.cpp of the calling folder, when it exists, as program NAME.
function(stowbox_qt_program name)
    cmake_parse_arguments(ARG "" "LIBRARY" "" ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
        add_executable(${name} main.cpp)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE ${ARG_LIBRARY})
    endif()
endfunction()

# stowbox_qtest(DEPS <targets...>)
# Every .cpp in the calling test folder is one QTest program (QTEST_MAIN), named after its file and run by CTest
# headless (offscreen platform).
function(stowbox_qtest)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        add_executable(${stem} ${source})
        set_target_properties(${stem} PROPERTIES AUTOMOC ON)
        target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
        target_link_libraries(${stem} PRIVATE ${ARG_DEPS} stowbox_testsupport Qt6::Test)
        target_compile_definitions(${stem} PRIVATE
            STOWBOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            STOWBOX_BINARY_DIR="${PROJECT_BINARY_DIR}"
            STOWBOX_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
            STOWBOX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
        add_test(NAME ${stem} COMMAND ${stem})
        # Window tests see only the profile scripts they write, never the shipped ones.
        set_tests_properties(${stem} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;STOWBOX_DATA_DIR=")
    endforeach()
endfunction()
