# One INTERFACE target carries the language level, warnings and Qt strictness
# for every target of the project.
add_library(quorvex_options INTERFACE)
target_compile_features(quorvex_options INTERFACE cxx_std_20)
target_compile_options(quorvex_options INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor)
# Warnings are errors in the test command's build (tools/setup.sh turns this
# on); everyday builds only show them.
option(QUORVEX_WERROR "Treat warnings as errors" OFF)
if(QUORVEX_WERROR)
    target_compile_options(quorvex_options INTERFACE -Werror)
endif()
target_compile_definitions(quorvex_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS
    QUORVEX_VERSION="${PROJECT_VERSION}")
target_include_directories(quorvex_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(QUORVEX_SANITIZE)
    target_compile_options(quorvex_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(quorvex_options INTERFACE -fsanitize=address,undefined)
endif()
# A fuzzing build instruments every library for libFuzzer's coverage
# feedback and checks it with ASan/UBSan; only the fuzz targets link the
# fuzzer's own main (fuzz/CMakeLists.txt).
if(QUORVEX_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUORVEX_BUILD_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    target_compile_options(quorvex_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(quorvex_options INTERFACE -fsanitize=address,undefined)
endif()

# quorvex_subsystem(NAME [DEPENDS lib...] [QT module...])
# One static library per folder of src/: every .cpp/.h there belongs to it, so
# adding a file needs no CMake edit. The core subsystems may link only QtCore,
# QtNetwork and libbz2; that is checked here.
function(quorvex_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;QT" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(target qv_${name})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(sources)
        file(GLOB sources CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
        add_library(${target} STATIC ${sources})
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_link_libraries(${target} ${scope} quorvex_options ${ARG_DEPENDS})
    foreach(module IN LISTS ARG_QT)
        if(NOT name STREQUAL "ui" AND NOT module MATCHES "^(Core|Network)$")
            message(FATAL_ERROR "${target} is GUI-free and may not link Qt::${module}")
        endif()
        target_link_libraries(${target} ${scope} Qt6::${module})
    endforeach()
endfunction()
