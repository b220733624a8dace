# Install layout (GNU install directories) and the Debian package.
#
# Adding a program: name its target in GIS_PROGRAMS below, write its page as docs/man/NAME.1
# (roff, the same sections as the others), and let its main() answer --help and --version through
# appinfo::standardOptions. The page and --help are checked against each other by program_tests.
include(GNUInstallDirs)

# Every program installed into the bin folder; names without a target in this build are skipped.
set(GIS_PROGRAMS
    vistrel mapcenter parlo simengine featurequery mksample mkv5d xtdemo
    mkmesh mkregion mkfeatures parlo-replay)
set(GIS_INSTALLED_PROGRAMS "")
foreach(program IN LISTS GIS_PROGRAMS)
    if(TARGET ${program})
        list(APPEND GIS_INSTALLED_PROGRAMS ${program})
    endif()
endforeach()

# Their --help and --version, and the installed data folder.
foreach(program IN LISTS GIS_INSTALLED_PROGRAMS)
    target_link_libraries(${program} PRIVATE gis::appinfo)
endforeach()

install(TARGETS ${GIS_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN LISTS GIS_INSTALLED_PROGRAMS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
        install(FILES docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

# Data the programs read at run time, found relative to their own folder (appinfo::dataDir):
# the shapes of simulated objects and the feature service's database. The build tree gets the same
# layout, so that programs run from build/bin find it the same way.
set(GIS_DATA_DIR "${CMAKE_INSTALL_DATADIR}/gisbrowser")
set(GIS_BUILD_DATA_DIR "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${GIS_BIN_TO_DATA}")
cmake_path(NORMAL_PATH GIS_BUILD_DATA_DIR)
install(DIRECTORY platform/simengine/shapes/ DESTINATION ${GIS_DATA_DIR}/shapes
    FILES_MATCHING PATTERN "*.iv")
if(TARGET featurequery_db)
    install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/featurequery.db DESTINATION ${GIS_DATA_DIR})
endif()
# The data server for a data root, with lighttpd (a dependency of the package).
install(PROGRAMS scripts/data-server.sh DESTINATION ${GIS_DATA_DIR})
file(GLOB GIS_SHAPE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/simengine/shapes/*.iv)
foreach(shape IN LISTS GIS_SHAPE_FILES)
    get_filename_component(shapeName ${shape} NAME)
    configure_file(${shape} ${GIS_BUILD_DATA_DIR}/shapes/${shapeName} COPYONLY)
endforeach()

# The control centre's X resource defaults. Xt reads app-defaults files from /etc/X11 only, so
# an install under /usr puts the file there (GNUInstallDirs' rule for /usr); other prefixes keep
# it under PREFIX/etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(GIS_APPDEFAULTS_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/X11/app-defaults")
else()
    set(GIS_APPDEFAULTS_DIR "${CMAKE_INSTALL_SYSCONFDIR}/X11/app-defaults")
endif()
install(FILES mapcenter/ControlCenter.ad DESTINATION ${GIS_APPDEFAULTS_DIR} RENAME ControlCenter)

# Debian package: cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGE_NAME gisbrowser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "networked, collaborative 3D geographic browser for X11")
set(CPACK_PACKAGE_CONTACT "gisbrowser maintainers <gisbrowser@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The data server the sessions use, and what Coin loads at run time by name, which dpkg-shlibdeps
# cannot see: simage for texture image files (under its unversioned name, which only the -dev
# package provides) and FreeType for 3D text. The linked libraries are added by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lighttpd, libsimage-dev, libfreetype6")
if(IS_ABSOLUTE "${GIS_APPDEFAULTS_DIR}")
    # The app-defaults file lies outside the prefix: stage through DESTDIR, and let dpkg keep a
    # file the administrator edited.
    set(CPACK_SET_DESTDIR ON)
    file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${GIS_APPDEFAULTS_DIR}/ControlCenter\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
endif()
include(CPack)
