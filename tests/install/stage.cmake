# Installs the build into a fresh DESTDIR, as a package build would.
#   cmake -DBUILD_DIR=<build> -DDESTDIR=<dir> -P stage.cmake
file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install into ${DESTDIR} failed")
endif()
