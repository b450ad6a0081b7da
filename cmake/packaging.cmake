# Installation and the Debian packages (cpack -G DEB), one per component:
#   kel-harvo         (logger)  kel_harvo without a window, the simulator, the schema
#                               files, the examples, the systemd unit and the documents;
#                               no Qt, for servers
#   kel-harvo-window  (window)  kel_harvo_window, the logger with its status window and
#                               tray icon, and the icon
#   kel-harvo-extract (extract) kel_extract, which draws its plots with Qt's image classes
# Each holds its copyright file and changelog under /usr/share/doc/<package>.
include(GNUInstallDirs)
install(TARGETS kel_harvo kel_harvo_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT logger)
set(KEL_COMPONENTS logger)
if(TARGET kel_harvo_window)
    install(TARGETS kel_harvo_window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
    list(APPEND KEL_COMPONENTS window)
endif()
if(TARGET kel_extract)
    install(TARGETS kel_extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT extract)
    list(APPEND KEL_COMPONENTS extract)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kel_harvo/db
        COMPONENT logger)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kel_harvo/examples COMPONENT logger)
install(FILES ${CMAKE_SOURCE_DIR}/examples/systemd/kel_harvo@.service
        DESTINATION lib/systemd/system COMPONENT logger)
file(GLOB KEL_DOCUMENTS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${KEL_DOCUMENTS}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel-harvo COMPONENT logger)

# The Debian changelog, compressed as Debian wants it (gzip -9n: no name, no time).
set(KEL_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${KEL_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${KEL_CHANGELOG}.gz
    COMMAND gzip -9nc ${KEL_CHANGELOG} > ${KEL_CHANGELOG}.gz
    DEPENDS ${KEL_CHANGELOG}
    COMMENT "Compressing the changelog")
add_custom_target(kel_changelog ALL DEPENDS ${KEL_CHANGELOG}.gz)

set(KEL_PACKAGE_logger kel-harvo)
set(KEL_PACKAGE_window kel-harvo-window)
set(KEL_PACKAGE_extract kel-harvo-extract)
foreach(component IN LISTS KEL_COMPONENTS)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${KEL_CHANGELOG}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KEL_PACKAGE_${component}}
            COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KEL_COMPONENTS})
set(CPACK_PACKAGE_NAME kel-harvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KEL_Harvo maintainers <kel-harvo@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the programs link come from dpkg-shlibdeps; the ODBC driver manager
# is loaded by name, the SQLite driver is the usual database.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_LOGGER_PACKAGE_NAME kel-harvo)
set(CPACK_DEBIAN_LOGGER_PACKAGE_DEPENDS "unixodbc")
set(CPACK_DEBIAN_LOGGER_PACKAGE_RECOMMENDS "libsqliteodbc, sqlite3")
set(CPACK_DEBIAN_LOGGER_PACKAGE_SUGGESTS "odbc-postgresql, kel-harvo-extract")
# The first line is the synopsis.
set(CPACK_DEBIAN_LOGGER_DESCRIPTION
    "Unattended logger of seismic waveform data\nkel_harvo keeps TCP sessions with SeedLink, LISS, ISI and xfer servers,\nwrites the samples into disk-loop or hourly segment files and indexes every\nstretch in the FILELIST table of an ODBC database. This package runs it\nwithout a window (a systemd unit is included) and holds the station\nsimulator kel_harvo_sim. It needs no Qt.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kel-harvo-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "kel-harvo (= ${PROJECT_VERSION})")
# The first line is the synopsis.
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "Seismic waveform logger with a status window\nkel_harvo_window is the kel_harvo logger with its Qt status window and tray\nicon, shown when a display is available. The logger without a window, its\nsettings, schema files and documents are in the package kel-harvo.")
set(CPACK_DEBIAN_EXTRACT_PACKAGE_NAME kel-harvo-extract)
set(CPACK_DEBIAN_EXTRACT_PACKAGE_RECOMMENDS "kel-harvo (= ${PROJECT_VERSION})")
# The first line is the synopsis.
set(CPACK_DEBIAN_EXTRACT_DESCRIPTION
    "Reads samples back from KEL_Harvo's files\nkel_extract writes a channel's samples of a time window as CSV, miniSEED or\na PNG plot, or lists the spans held and the gaps, from the files and\nFILELIST rows the logger kel_harvo wrote.")
include(CPack)
