# Every language of LINGUAS translates every message of the template, none fuzzy, and the
# template holds no text that must stay as it is.
#   cmake -DPO_DIR=<po> -P translations.cmake
find_program(MSGCMP msgcmp REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)
set(pot ${PO_DIR}/xchiptoot.pot)

# The status text before a file is opened, and the licence, whose English text alone is the
# legal one.
file(READ ${pot} template)
foreach(kept "No file open" "GNU GENERAL PUBLIC LICENSE" "Version 2, June 1991")
    string(FIND "${template}" "${kept}" at)
    if(NOT at EQUAL -1)
        message(SEND_ERROR "the template holds \"${kept}\", which is not to be translated")
    endif()
endforeach()

file(STRINGS ${PO_DIR}/LINGUAS languages REGEX "^[^#]")
if(NOT languages)
    message(FATAL_ERROR "LINGUAS names no language")
endif()
foreach(lang IN LISTS languages)
    set(po ${PO_DIR}/${lang}.po)
    # msgcmp counts fuzzy and untranslated messages as missing.
    execute_process(COMMAND ${MSGCMP} ${po} ${pot} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(SEND_ERROR "${lang}.po does not translate every message:\n${err}")
    endif()
    execute_process(COMMAND ${MSGFMT} --check --statistics --output-file=/dev/null ${po}
                    RESULT_VARIABLE status ERROR_VARIABLE stats)
    if(NOT status EQUAL 0 OR stats MATCHES "fuzzy|untranslated")
        message(SEND_ERROR "${lang}.po: ${stats}")
    endif()
    file(READ ${po} text)
    if(text MATCHES "\n#~ ")
        message(SEND_ERROR "${lang}.po keeps obsolete messages; build the target update-po")
    endif()
endforeach()
