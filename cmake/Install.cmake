# What `cmake --install` adds beside each layer's library and headers: the CMake package that
# find_package(kez_amqp) reads, a pkg-config file, and the Debian package CPack makes of it all.
include(CMakePackageConfigHelpers)

set(kez_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kez_amqp)
install(EXPORT kez_amqpTargets NAMESPACE kez:: DESTINATION ${kez_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/kez_amqpConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kez_amqpConfig.cmake
    INSTALL_DESTINATION ${kez_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kez_amqpConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kez_amqpConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kez_amqpConfigVersion.cmake
    DESTINATION ${kez_cmake_dir} COMPONENT development)

# A static library's users link what it links; a shared one carries that itself.
if(BUILD_SHARED_LIBS)
    set(KEZ_PC_REQUIRES "")
    set(KEZ_PC_REQUIRES_PRIVATE "openssl >= 3")
    set(KEZ_PC_LIBS_EXTRA "")
else()
    set(KEZ_PC_REQUIRES "openssl >= 3")
    set(KEZ_PC_REQUIRES_PRIVATE "")
    set(KEZ_PC_LIBS_EXTRA "-pthread")
endif()
# The file finds its prefix from where it lies, so the package moves with its folder.
file(RELATIVE_PATH KEZ_PC_PREFIX_FROM_FILE /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KEZ_PC_PREFIX_FROM_FILE "${KEZ_PC_PREFIX_FROM_FILE}")
configure_file(cmake/kez_amqp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kez_amqp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kez_amqp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)

# cpack -G DEB: one package with the libraries, headers, CMake and pkg-config files, and the window.
set(CPACK_PACKAGE_NAME kez-amqp)
set(CPACK_PACKAGE_VENDOR kez)
set(CPACK_PACKAGE_CONTACT "kez AMQP developers <amqp@kez.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "C++20 AMQP 0-9-1 client: the libraries and headers to build programs with it \
(found by CMake as kez_amqp and by pkg-config), and kez-amqp-window, a desktop window to drive a broker by hand.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kez.invalid/amqp")
# The window's and shared libraries' run-time packages come from dpkg-shlibdeps; what building against the
# static libraries needs, and the platform plugin without which no Qt window opens, are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl-dev (>= 3), pkgconf | pkg-config, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake (>= 3.25), rabbitmq-server")
include(CPack)
