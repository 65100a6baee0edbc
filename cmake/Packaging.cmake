# One Debian package with everything `cmake --install` puts in place; its
# library dependencies are computed from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quarn and Pelka developers <quarn@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "workbench for wired M-Bus meters")
set(CPACK_PACKAGE_DESCRIPTION
  "Quarn is a desktop program for engineers who develop, commission and test\n\
wired M-Bus (EN 13757-2/-3) meters, converters, repeaters and gateways: bus\n\
master, slave and CPU-repeater client with a decoder, scripts and exports.\n\
The package also holds the command-line tools mbus-decode, mbus-master and\n\
mbus-sim (a virtual bus on a pseudo-terminal) and the Pelka protocol library\n\
with its headers, pkg-config file and CMake package.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# dpkg runs ldconfig once after all packages are unpacked when the package
# activates its trigger; the maintainer scripts' own call alone is not enough.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/doc/debian/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
