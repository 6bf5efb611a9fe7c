# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
# Compresses as Debian wants manual pages and change logs: best compression, and no file name
# or time in the header, so the same source always makes the same package.
execute_process(COMMAND gzip -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
