# Install rules: both libraries, the headers, the programs, the man pages,
# a CMake package (varnek::varnek, the shared library; varnek::varnek_static)
# and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VARNEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnek)

install(TARGETS varnek varnek_shared EXPORT varnekTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/pattern/varnek.h ${PROJECT_SOURCE_DIR}/pattern/varnek.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(program IN ITEMS trovex varnektest)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/man/trovex.1 ${PROJECT_SOURCE_DIR}/man/varnektest.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/varnek.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
# `man pat_compile`, and `man` of every other function varnek(3) names, opens
# that page: a one-line `.so` page per name, which man reads as the page it
# names and which needs no symbolic links.
include(${PROJECT_SOURCE_DIR}/man/names.cmake)
varnek_page_names(${PROJECT_SOURCE_DIR}/man/varnek.3 varnek_man3_names)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/varnek.3)
foreach(name IN LISTS varnek_man3_names)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man3/${name}.3 CONTENT ".so man3/varnek.3\n")
  install(FILES ${PROJECT_BINARY_DIR}/man3/${name}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endforeach()

install(EXPORT varnekTargets NAMESPACE varnek:: DESTINATION ${VARNEK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/varnekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/varnekConfig.cmake INSTALL_DESTINATION ${VARNEK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varnekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varnekConfig.cmake ${PROJECT_BINARY_DIR}/varnekConfigVersion.cmake
  DESTINATION ${VARNEK_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so that an install with
# `cmake --install --prefix` elsewhere stays usable.
set(VARNEK_PC_PREFIX "\${pcfiledir}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VARNEK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part IN LISTS libdir_parts)
    string(APPEND VARNEK_PC_PREFIX "/..")
  endforeach()
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VARNEK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VARNEK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnek.pc.in ${PROJECT_BINARY_DIR}/varnek.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnek.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
