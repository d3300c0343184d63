# The project's own Firebird root folder for the embedded engine.
#
# The Debian packages install the engine, its plugins and messages in one folder and
# configure it as a SuperServer. A process that opens a database file through the
# embedded engine in that mode locks the file for itself. KOVA's programs run side by
# side on one file (service, tool, admin), so they point FIREBIRD at a root folder of
# their own: links to the installed files plus a firebird.conf in SuperClassic mode.
set(KOVA_FIREBIRD_HOME "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/firebird/3.0"
    CACHE PATH "Folder of the installed Firebird 3 engine (plugins, intl, firebird.msg)")
if(NOT EXISTS "${KOVA_FIREBIRD_HOME}/plugins")
    message(FATAL_ERROR "Firebird 3 engine not found in ${KOVA_FIREBIRD_HOME}; run scripts/install-deps.sh")
endif()

set(KOVA_FIREBIRD_ROOT_BUILD "${CMAKE_BINARY_DIR}/firebird")
set(KOVA_FIREBIRD_ROOT_INSTALL "${CMAKE_INSTALL_FULL_LIBDIR}/kova/firebird")

file(MAKE_DIRECTORY "${KOVA_FIREBIRD_ROOT_BUILD}")
foreach(entry plugins intl UDF lib firebird.msg plugins.conf)
    if(EXISTS "${KOVA_FIREBIRD_HOME}/${entry}" AND NOT EXISTS "${KOVA_FIREBIRD_ROOT_BUILD}/${entry}")
        file(CREATE_LINK "${KOVA_FIREBIRD_HOME}/${entry}" "${KOVA_FIREBIRD_ROOT_BUILD}/${entry}" SYMBOLIC)
    endif()
endforeach()
configure_file("${CMAKE_SOURCE_DIR}/packaging/firebird/firebird.conf" "${KOVA_FIREBIRD_ROOT_BUILD}/firebird.conf" COPYONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/firebird/databases.conf" "${KOVA_FIREBIRD_ROOT_BUILD}/databases.conf" COPYONLY)

# The installed programs find the same folder under lib/kova/firebird.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/firebird/firebird.conf" "${CMAKE_SOURCE_DIR}/packaging/firebird/databases.conf"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/kova/firebird" COMPONENT service)
# The links are relative, so that they hold in a package's tree as on the system.
file(RELATIVE_PATH KOVA_FIREBIRD_HOME_FROM_ROOT "${KOVA_FIREBIRD_ROOT_INSTALL}" "${KOVA_FIREBIRD_HOME}")
install(CODE "
    foreach(entry plugins intl UDF lib firebird.msg plugins.conf)
        if(EXISTS \"${KOVA_FIREBIRD_HOME}/\${entry}\")
            file(CREATE_LINK \"${KOVA_FIREBIRD_HOME_FROM_ROOT}/\${entry}\"
                 \"\$ENV{DESTDIR}${KOVA_FIREBIRD_ROOT_INSTALL}/\${entry}\" SYMBOLIC)
        endif()
    endforeach()
" COMPONENT service)
