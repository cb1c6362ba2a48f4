# Extracts the marked messages of the front end into a template:
#   cmake -DSOURCE_DIR=<root> -DOUTPUT=<file.pot> -DVERSION=<x.y> -P makepot.cmake
# Locations name files only, so that code moving within a file does not change the template,
# and the header carries no placeholders besides the creation date. An existing OUTPUT that
# differs only in that date is left alone.
foreach(var SOURCE_DIR OUTPUT VERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "makepot.cmake: ${var} is not set")
    endif()
endforeach()
find_program(XGETTEXT xgettext REQUIRED)

file(GLOB sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/app/*.cc ${SOURCE_DIR}/app/*.h
     ${SOURCE_DIR}/player/*.cc ${SOURCE_DIR}/player/*.h
     ${SOURCE_DIR}/ui/*.cc ${SOURCE_DIR}/ui/*.h)
list(SORT sources)

set(raw ${OUTPUT}.new)
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
            --add-comments=TRANSLATORS: --add-location=file
            --package-name=xchiptoot --package-version=${VERSION}
            --copyright-holder=the\ xchiptoot\ developers
            --directory=${SOURCE_DIR} --output=${raw} ${sources}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "xgettext failed")
endif()

file(READ ${raw} pot)
file(REMOVE ${raw})
string(REPLACE "# SOME DESCRIPTIVE TITLE.\n"
       "# Messages of xchiptoot, the window front end of chiptoot.\n" pot "${pot}")
string(REPLACE "Copyright (C) YEAR the xchiptoot developers"
       "Copyright (C) the xchiptoot developers" pot "${pot}")
string(REPLACE "charset=CHARSET" "charset=UTF-8" pot "${pot}")

function(without_date text out)
    string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
    without_date("${old}" old_body)
    without_date("${pot}" new_body)
    if(old_body STREQUAL new_body)
        return()
    endif()
endif()
file(WRITE ${OUTPUT} "${pot}")
