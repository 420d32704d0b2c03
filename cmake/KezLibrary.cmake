# One layer of the client: its sources become a library kez_<layer> (users see it as kez::<layer>), its
# headers are installed beside every other layer's in one folder, include/kez_amqp, which is also the one
# include directory installed users get.
#   kez_library(kez_codec codec SOURCES a.cpp ... HEADER_DIRS . [socket])
function(kez_library target export_name)
    cmake_parse_arguments(arg "" "" "SOURCES;HEADER_DIRS" ${ARGN})
    add_library(${target} ${arg_SOURCES})
    add_library(kez::${export_name} ALIAS ${target})
    set(build_dirs)
    foreach(dir ${arg_HEADER_DIRS})
        cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE absolute)
        list(APPEND build_dirs $<BUILD_INTERFACE:${absolute}>)
        file(GLOB headers CONFIGURE_DEPENDS ${absolute}/*.h)
        install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kez_amqp COMPONENT development)
    endforeach()
    target_include_directories(${target} PUBLIC ${build_dirs}
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kez_amqp>)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${export_name}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    if(BUILD_SHARED_LIBS)
        # Only namespace kez leaves the shared object: the standard library's instantiations and everything
        # else the layer compiled in stay local to it.
        set(map ${PROJECT_SOURCE_DIR}/cmake/kez_amqp.map)
        target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
        # The layers find each other beside themselves wherever the prefix lies.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
    install(TARGETS ${target} EXPORT kez_amqpTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()
