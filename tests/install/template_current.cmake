# Fails when the committed template no longer matches the messages marked in the sources.
#   cmake -DSOURCE_DIR=<root> -DWORK_DIR=<dir> -DMAKEPOT=<makepot.cmake> -DVERSION=<x.y> -P ...
set(fresh ${WORK_DIR}/xchiptoot.pot)
file(REMOVE ${fresh})
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${fresh}
                        -DVERSION=${VERSION} -P ${MAKEPOT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "extracting the messages failed")
endif()

function(body file out)
    file(READ ${file} text)
    string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
body(${SOURCE_DIR}/po/xchiptoot.pot committed)
body(${fresh} current)
if(NOT committed STREQUAL current)
    execute_process(COMMAND diff -u ${SOURCE_DIR}/po/xchiptoot.pot ${fresh})
    message(FATAL_ERROR "po/xchiptoot.pot is stale: build the target update-po, finish the "
                        "translations and commit po/")
endif()
