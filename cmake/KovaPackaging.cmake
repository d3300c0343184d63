# Debian packages from the build tree: `cmake --build build --target package`.
#
#   kova-service  the collection service, kova_admin, kova_report, the embedded
#                 engine's configuration and the systemd unit; no Qt
#   kova-tool     the management tool, kova_report_chart, kova_service_options, the
#                 desktop entry and icon
add_subdirectory(${CMAKE_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(WARNING "Packages: CMAKE_INSTALL_PREFIX is ${CMAKE_INSTALL_PREFIX}; "
                   "the Debian packages need /usr (the programs find the engine's folder there)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VENDOR "Tovimark")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KOVA developers <maintainers@users.noreply.c-seed-469583ee.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The install rules make links at their absolute places under DESTDIR (the engine's folder,
# the unit's alias).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL service tool)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kova.invalid/")
# The libraries' packages from dpkg-shlibdeps, the rest named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kova-service)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "FlexLM licence usage collector (KOVA service)\n\
kova_service follows the debug log of a FlexLM licence manager into a\n\
Firebird database, corrects it against lmutil lmstat and mails threshold\n\
notices. It runs under systemd as the system user kova. The package also\n\
holds kova_admin (creates and upgrades the databases) and kova_report\n\
(reports without a window).")
# The embedded engine's plugins (the client library comes from the programs' own
# links) and the server package, which makes the group of the engine's lock files and
# the security database that the engine's configuration names.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
    "adduser, firebird3.0-server, firebird3.0-server-core")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kova-tool)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "FlexLM licence usage reports (KOVA management tool)\n\
kova_tool keeps a local cache of the KOVA database, pairs checkouts with\n\
checkins into usage sessions and shows five reports (Japanese interface). The\n\
package also holds kova_report_chart (charts for kova_report) and\n\
kova_service_options (the service's options dialog).")
# The tool opens its cache through the engine's configuration in kova-service; the
# options dialog configures that package's service.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "kova-service (= ${PROJECT_VERSION})")
# Qt's own Japanese texts (standard buttons and dialogs) and a Japanese font.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION x11)

include(CPack)
