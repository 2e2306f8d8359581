# The Debian package (scripts/package.sh): what `cmake --install` puts below /usr and /etc, with its
# dependencies read from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldora)
set(CPACK_PACKAGE_VENDOR "The Veldora developers")
set(CPACK_PACKAGE_CONTACT "The Veldora developers <veldora@veldora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client that syncs folders with a Quillmere server")
set(CPACK_PACKAGE_DESCRIPTION "Veldora keeps local folders in step with folders on a self-hosted
Quillmere file server, in both directions. The tray program veldora shows
what it synchronised, the server's notifications and activities; veldoracmd
synchronises a folder once, for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The two libraries are public ones: their shlibs file, and the linker cache renewed by dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELDORA_EDITION_HELP_URL})
# What the program loads at run time rather than links: Qt's platform plug-ins and SQLite driver, the
# QML modules of the tray window, and FUSE for virtual files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtquick-dialogs, \
qml6-module-qt5compat-graphicaleffects, qml6-module-qtqml-workerscript, qml6-module-qtmultimedia, fuse3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
# The system exclude list is the administrator's to edit: dpkg keeps their changes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles ${CMAKE_CURRENT_LIST_DIR}/triggers)
include(CPack)
