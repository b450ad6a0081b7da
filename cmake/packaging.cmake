# Installation and the Debian package (cpack -G DEB): the programs, the schema files,
# the examples and the systemd unit.
include(GNUInstallDirs)
install(TARGETS kel_harvo kel_harvo_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kel_extract)
    install(TARGETS kel_extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kel_harvo/db)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kel_harvo/examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/systemd/kel_harvo@.service
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kel-harvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KEL_Harvo maintainers <kel-harvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unattended logger of seismic waveform data")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the programs link come from dpkg-shlibdeps; the ODBC driver manager
# is loaded by name, the SQLite driver is the usual database.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, sqlite3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql")
include(CPack)
