# The installed manual pages format without a warning, and the player's page documents every
# option that the installed player itself lists.
#   cmake -DSTAGE=<DESTDIR + prefix> -DBINDIR= -DMANDIR= -P manpages.cmake
find_program(MAN man REQUIRED)
foreach(page xchiptoot chiptoot)
    set(file ${STAGE}/${MANDIR}/man1/${page}.1)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80
                            ${MAN} --warnings -l ${file}
                    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(SEND_ERROR "man --warnings -l ${page}.1: ${warnings}")
    endif()
    if(NOT text MATCHES "NAME\n +${page} - ")
        message(SEND_ERROR "${page}.1 has no NAME line for ${page}")
    endif()
    file(READ ${file} source)
    if(source MATCHES "@[A-Z_]+@")
        message(SEND_ERROR "${page}.1 keeps the placeholder ${CMAKE_MATCH_0}")
    endif()
    set(${page}_text "${text}")
endforeach()

execute_process(COMMAND ${STAGE}/${BINDIR}/chiptoot -h OUTPUT_VARIABLE usage)
string(REGEX MATCHALL "\n +-[a-z0-9]" listed "${usage}")
if(NOT listed)
    message(FATAL_ERROR "chiptoot -h lists no option: ${usage}")
endif()
foreach(option IN LISTS listed)
    string(STRIP "${option}" option)
    if(NOT chiptoot_text MATCHES "\n +${option}[ ,\n]")
        message(SEND_ERROR "chiptoot.1 does not describe ${option}")
    endif()
endforeach()
