# The Debian package, built with `cpack` in a release build directory:
# zemtra-migrate_<version>_<arch>.deb with what packaging/install.cmake installs.
set(ZEMTRA_PACKAGE_MAINTAINER
  "Zemtra migration tools maintainers <maintainers@zemtra-migrate.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEMTRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Zemtra migration tools authors")
set(CPACK_PACKAGE_CONTACT ${ZEMTRA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "migrate Zemtra BBS user data from 2.27 to 3.00")
set(CPACK_PACKAGE_DESCRIPTION
"The three programs a sysop runs once, in the board's data directory, when a
Zemtra mail system moves to version 3.00: zmucvt6 converts the user file
ZMUSER.DAT to the 3.00 record layout and keeps the original, cvtzua writes
every user's selected areas into ZMUSER.ZUA, and zuapack drops the free
records from ZMUSER.ZUA.

They take part in the DOS file-sharing modes and record locks of programs
running in a DOS emulator, so they can run beside the mail program.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEMTRA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the programs by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
