# `cmake --install` puts the SDK into a prefix the way C++ libraries are consumed: the core, the
# platform layer it runs on and every plug-in module as shared libraries in lib/ (each finds the
# others in its own folder), the public headers in include/, and a CMake package in
# lib/cmake/VeskAPI, so that a game's project says
#   find_package(VeskAPI CONFIG REQUIRED)
#   target_link_libraries(game PRIVATE VeskAPI::VeskAPI VeskAPI::VeskShare)
# (VeskAPI::davar-data for a game that reports through the publisher's reporting client itself).
# Only the public headers are installed: the core's server records and services stay inside.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(vesk_installed_plugins GLOBAL PROPERTY VESK_PLUGINS)
# davar-data, the publisher's reporting client, is a library of its own (the VeskPondo module
# links it); a game may also call it directly.
set(vesk_installed_targets VeskPlatform VeskAPI davar-data ${vesk_installed_plugins})
set_target_properties(${vesk_installed_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${vesk_installed_targets} EXPORT VeskAPITargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/VeskAPI/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform
        FILES_MATCHING PATTERN "*.h")
# Only the reporting client's public headers: its internal ones (collector, sender) stay inside.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/davar-data/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(plugin ${vesk_installed_plugins})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/${plugin}/include)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/${plugin}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()

# The account pages' images: the framework folder (VeskAPI.framework/DaduDIDResource.bundle) that a
# game puts into its app bundle's Frameworks/.
install(DIRECTORY ${VESK_RESOURCE_FRAMEWORK_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/VeskAPI)

set(vesk_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VeskAPI)
install(EXPORT VeskAPITargets NAMESPACE VeskAPI:: DESTINATION ${vesk_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeskAPIConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfig.cmake
                              INSTALL_DESTINATION ${vesk_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfigVersion.cmake
        DESTINATION ${vesk_package_dir})
