# Compiles every header of a folder alone, with only the include directories that the folder's target gives
# its users: each header must include what it uses, and an include that runs against the direction of the
# layers (the engine reaching into the transport, say) fails the build.
function(kez_check_headers_alone folder target)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    string(MAKE_C_IDENTIFIER ${folder} name)
    set(sources)
    foreach(header ${headers})
        get_filename_component(stem ${header} NAME_WE)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}/${stem}.cpp)
        file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
        list(APPEND sources ${source})
    endforeach()
    add_library(kez_header_check_${name} OBJECT ${sources})
    target_link_libraries(kez_header_check_${name} PRIVATE ${target})
endfunction()
