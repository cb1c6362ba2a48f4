# The installed media types alone, compiled by update-mime-database as the system would,
# map *.nsf and *.nsfe.
#   cmake -DSTAGE=<DESTDIR + prefix> -DDATADIR= -DDB=<dir> -P mime.cmake
find_program(UPDATE_MIME update-mime-database REQUIRED)
file(REMOVE_RECURSE ${DB})
file(COPY ${STAGE}/${DATADIR}/mime/packages/xchiptoot-mime.xml DESTINATION ${DB}/mime/packages)
execute_process(COMMAND ${UPDATE_MIME} ${DB}/mime RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "update-mime-database: ${err}")
endif()
file(STRINGS ${DB}/mime/globs2 globs REGEX "^[0-9]+:")
foreach(mapping "audio/x-nsf:\\*\\.nsf" "audio/x-nsfe:\\*\\.nsfe")
    if(NOT globs MATCHES "(^|;)[0-9]+:${mapping}(;|$)")
        message(SEND_ERROR "globs2 lacks ${mapping}: ${globs}")
    endif()
endforeach()
