# What `cmake --install` puts under the prefix, and so what the package holds:
# the three programs, their manual pages and the documents. The tests, the
# benchmarks and the sample generator stay in the build tree.
include(GNUInstallDirs)

set(ZEMTRA_PACKAGE_NAME zemtra-migrate)
set(ZEMTRA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEMTRA_PACKAGE_NAME})
set(ZEMTRA_PROGRAMS zmucvt6 cvtzua zuapack)

install(TARGETS ${ZEMTRA_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Pages and the change log go out compressed, as Debian keeps them;
# gzip -n leaves out the time stamp, so the same sources give the same bytes.
set(zemtra_gzipped)
foreach(source IN ITEMS
    man/zmucvt6.1 man/cvtzua.1 man/zuapack.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(out ${CMAKE_BINARY_DIR}/gz/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/${source} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND zemtra_gzipped ${out})
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${zemtra_gzipped})

install(FILES
    ${CMAKE_BINARY_DIR}/gz/zmucvt6.1.gz
    ${CMAKE_BINARY_DIR}/gz/cvtzua.1.gz
    ${CMAKE_BINARY_DIR}/gz/zuapack.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
    ${CMAKE_SOURCE_DIR}/README.md
    ${CMAKE_SOURCE_DIR}/packaging/copyright
    ${CMAKE_BINARY_DIR}/gz/changelog.gz
  DESTINATION ${ZEMTRA_DOC_DIR})
