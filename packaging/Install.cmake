# What `cmake --install` puts where, the Debian package (`cpack -G DEB`) and
# the macOS application bundle. Included by the top-level CMakeLists.txt
# once the program's target exists; PROJECT_VERSION and CORVEL_DESKTOP_ID
# come from there.
#
# Helper programs that the program starts itself (not meant for the PATH) go
# to libexec/corvel-explorer on Linux and beside the program in the bundle:
# their targets are listed in CORVEL_HELPER_PROGRAMS, set in the top-level
# CMakeLists.txt just before it includes this file.
#
# Only what is listed here is installed and packaged: the tests and the
# benchmarks have no install rules and stay out.

set(CORVEL_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(CORVEL_ICON_SIZES 16 32 48 64 128 256 512)

set(CPACK_PACKAGE_NAME corvel-explorer)
set(CPACK_PACKAGE_VENDOR "Corvel Software Ltd.")
set(CPACK_PACKAGE_CONTACT "Corvel Software <support@corvelsoftware.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.corvelsoftware.com/corvel-explorer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File manager with tabs, undo of file work and zip archives")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(APPLE)
    set_target_properties(corvel-explorer PROPERTIES
        MACOSX_BUNDLE TRUE
        OUTPUT_NAME "Corvel Explorer"
        MACOSX_BUNDLE_INFO_PLIST ${CORVEL_PACKAGING}/Info.plist.in
        MACOSX_BUNDLE_BUNDLE_NAME "Corvel Explorer"
        MACOSX_BUNDLE_GUI_IDENTIFIER ${CORVEL_DESKTOP_ID}
        MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
        MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
        MACOSX_BUNDLE_ICON_FILE corvel-explorer.icns
        MACOSX_BUNDLE_COPYRIGHT "© 2026 Corvel Software Ltd.")
    # Contents/Resources/corvel-explorer.icns, where the program looks first.
    target_sources(corvel-explorer PRIVATE ${CORVEL_PACKAGING}/corvel-explorer.icns)
    set_source_files_properties(${CORVEL_PACKAGING}/corvel-explorer.icns PROPERTIES
        MACOSX_PACKAGE_LOCATION Resources)
    foreach(helper ${CORVEL_HELPER_PROGRAMS})
        add_custom_command(TARGET corvel-explorer POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${helper}> $<TARGET_FILE_DIR:corvel-explorer>/)
        add_dependencies(corvel-explorer ${helper})
    endforeach()
    install(TARGETS corvel-explorer BUNDLE DESTINATION .)
    set(CPACK_GENERATOR DragNDrop)
    include(CPack)
    return()
endif()

install(TARGETS corvel-explorer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CORVEL_HELPER_PROGRAMS)
    install(TARGETS ${CORVEL_HELPER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corvel-explorer)
endif()

# The desktop entry and the icon theme's pictures, drawn by make_icon.sh
# with the .icns from one picture; the same picture at 512 pixels in the
# program's data folder, for its windows and the About box.
install(FILES ${CORVEL_PACKAGING}/corvel-explorer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${CORVEL_DESKTOP_ID}.desktop)
foreach(size ${CORVEL_ICON_SIZES})
    install(FILES ${CORVEL_PACKAGING}/icons/hicolor/${size}x${size}/apps/corvel-explorer.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CORVEL_PACKAGING}/corvel-explorer.png DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel-explorer)

# The AppStream data, with this version.
configure_file(${CORVEL_PACKAGING}/metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${CORVEL_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${CORVEL_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The bus starts the program for org.freedesktop.FileManager1 calls. The
# service file names the program by its full path, so it is written when the
# prefix is known: at install time (`cmake --install --prefix`, or the
# package's /usr).
install(CODE "
    set(corvel_service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${CORVEL_DESKTOP_ID}.FileManager1.service\")
    set(CORVEL_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvel-explorer\")
    message(STATUS \"Installing: \${corvel_service}\")
    configure_file(\"${CORVEL_PACKAGING}/FileManager1.service.in\" \"\${corvel_service}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${corvel_service}\")
")

# The Debian package: the dependencies of the linked libraries come from
# dpkg-shlibdeps; the programs and plug-ins the program starts or loads by
# name are listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed into the package's tree with DESTDIR, so that the install step sees
# the real prefix (the bus service file names the program by it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens files and links, dbus-send asks the desktop's file manager
# to show an item, the Qt platform plug-ins draw the windows.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, dbus-bin, qt6-qpa-plugins")
# The MIME database names the kinds of files; the image plug-ins read more
# kinds of pictures for the previews.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, qt6-image-formats-plugins, libqt6svg6")
# The summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvel Explorer shows folders in tabs and windows with a sidebar, copies and\n\
moves files in the background, keeps a Trash with Put Back, undoes every file\n\
job and makes and unpacks zip archives. Other programs can ask it to show\n\
folders and files through org.freedesktop.FileManager1.")
include(CPack)
