# Fails when a layer's folder includes a header of a layer below it or of a program.
# cmake -DSOURCE_DIR=<repository> -P CheckLayers.cmake
# The layers from the top down, as in the layers table: each may include the ones
# before it only. The service's libraries live in the service program's folder: they
# may include the service libraries before them, and no other layer includes them.
set(layers core db service/settings collector service/worker engine tables platform ui)
set(programs service tool admin report)

set(faults "")
set(service_libraries "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    list(GET layers ${index} layer)
    math(EXPR next "${index} + 1")
    set(forbidden ${programs})
    if(next LESS count)
        list(SUBLIST layers ${next} -1 below)
        list(APPEND forbidden ${below})
    endif()
    list(JOIN forbidden "|" alternatives)
    if(layer MATCHES "^service/")
        list(APPEND service_libraries ${layer})
    endif()
    list(JOIN service_libraries "|" allowed)
    file(GLOB_RECURSE files "${SOURCE_DIR}/src/${layer}/*.h" "${SOURCE_DIR}/src/${layer}/*.cpp")
    foreach(file ${files})
        file(STRINGS "${file}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${alternatives})/")
        foreach(hit ${hits})
            # The service program's pattern also matches the service libraries' own.
            if(layer MATCHES "^service/" AND hit MATCHES "\"(${allowed})/")
                continue()
            endif()
            file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
            string(APPEND faults "  ${name}: ${hit}\n")
        endforeach()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "Includes against the direction of the layers:\n${faults}")
endif()
