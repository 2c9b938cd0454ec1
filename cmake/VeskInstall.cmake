# `cmake --install` puts the SDK into a prefix the way C++ libraries are consumed: the core, the
# platform layer it runs on and every plug-in module as shared libraries in lib/ (each finds the
# others in its own folder), the public headers in include/, and a CMake package in
# lib/cmake/VeskAPI, so that a game's project says
#   find_package(VeskAPI CONFIG REQUIRED COMPONENTS VeskShare)
#   target_link_libraries(game PRIVATE VeskAPI::VeskAPI VeskAPI::VeskShare)
# (VeskAPI::davar-data for a game that reports through the publisher's reporting client itself).
# Only the public headers are installed: the core's server records and services stay inside.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(vesk_installed_plugins GLOBAL PROPERTY VESK_PLUGINS)
# davar-data, the publisher's reporting client, is a library of its own (the VeskPondo module
# links it); a game may also call it directly.
set(vesk_installed_targets VeskPlatformShipped VeskKits VeskAPI davar-data ${vesk_installed_plugins})
# Versioned as shared libraries are: libVeskAPI.so.2.6.18, soname libVeskAPI.so.2 (the major
# version, which changes with the interface), and the link name libVeskAPI.so.
set_target_properties(${vesk_installed_targets} PROPERTIES INSTALL_RPATH "$ORIGIN"
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# The build tree's platform library (with the tests' hooks) stands in for the installed one under
# the same names.
set_target_properties(VeskPlatform PROPERTIES
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS ${vesk_installed_targets} EXPORT VeskAPITargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/VeskAPI/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# platform/CMakeLists.txt installs the platform layer's headers that platform/PlatformHeaders.txt
# marks installed; the partner kits' stand-ins (libVeskKits.so, linked by the core and the
# modules) install none.
# Only the reporting client's public headers: its internal ones (collector, sender) stay inside.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/davar-data/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(plugin ${vesk_installed_plugins})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/${plugin}/include)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/${plugin}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()

# The development key pair of this build (dev-keys/), owner-only, in share/VeskAPI/dev-keys/: the
# installed servers (bin/vesk-emulator) decrypt Passport logins and verify the simulated store's
# records with it, and a game's store signs its records with store_private.pem (the package names
# it in VeskAPI_DEV_STORE_KEY). So the prefix works on its own, without the build folder.
set(VESK_INSTALL_DEV_KEY_DIR ${CMAKE_INSTALL_DATADIR}/VeskAPI/dev-keys)
install(DIRECTORY ${VESK_DEV_KEY_DIR}/ DESTINATION ${VESK_INSTALL_DEV_KEY_DIR}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        FILES_MATCHING PATTERN "*.pem")
set(VESK_INSTALL_DEV_STORE_KEY ${VESK_INSTALL_DEV_KEY_DIR}/store_private.pem)

# What `cmake --install` needs built, and nothing else (no test, no benchmark): `make install`
# builds this target and installs, so the folder `make demo` built installs without compiling the
# tests.
add_custom_target(vesk-installed)
add_dependencies(vesk-installed ${vesk_installed_targets} vesk-emulator VeskResources)

# The account pages' images: the framework folder (VeskAPI.framework/DaduDIDResource.bundle) that a
# game puts into its app bundle's Frameworks/.
install(DIRECTORY ${VESK_RESOURCE_FRAMEWORK_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/VeskAPI)

# The plug-in modules are the package's components (find_package(VeskAPI COMPONENTS ...)).
set(VESK_PACKAGE_MODULES ${vesk_installed_plugins})
set(vesk_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VeskAPI)
install(EXPORT VeskAPITargets NAMESPACE VeskAPI:: DESTINATION ${vesk_package_dir})
get_filename_component(vesk_framework_name ${VESK_RESOURCE_FRAMEWORK_DIR} NAME)
set(VESK_INSTALL_FRAMEWORK_DIR ${CMAKE_INSTALL_DATADIR}/VeskAPI/${vesk_framework_name})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeskAPIConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfig.cmake
                              INSTALL_DESTINATION ${vesk_package_dir}
                              PATH_VARS VESK_INSTALL_FRAMEWORK_DIR VESK_INSTALL_DEV_STORE_KEY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VeskAPIConfigVersion.cmake
        DESTINATION ${vesk_package_dir})
