# Compiler settings shared by every target we own.
function(calvio_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Qt's logging macros are variadic macros called without arguments.
        target_compile_options(${target} PRIVATE -Wno-gnu-zero-variadic-macro-arguments)
    endif()
    if(CALVIO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_URL_CAST_FROM_STRING)
endfunction()

# calvio_add_library(<target> EXPORT_HEADER <file> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library with a generated export header (<target>_EXPORT macro) whose
# directory, and the library's own, are on its public include path.
function(calvio_add_library target)
    cmake_parse_arguments(ARG "" "EXPORT_HEADER;EXPORT_MACRO" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    calvio_target_warnings(${target})
    if(NOT ARG_EXPORT_MACRO)
        string(TOUPPER "${target}_EXPORT" ARG_EXPORT_MACRO)
    endif()
    generate_export_header(${target}
        EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${ARG_EXPORT_HEADER}
        EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO})
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/calvio>)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    # Every library joins one export set, so that an installed tree offers all of
    # them to find_package(Calvio) as Calvio::<target>.
    install(TARGETS ${target} EXPORT CalvioTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # Headers are included by bare name, so they share one folder. A header whose
    # name ends in _p.h is private to its library and stays out.
    set(headers ${CMAKE_CURRENT_BINARY_DIR}/${ARG_EXPORT_HEADER})
    foreach(src IN LISTS ARG_SOURCES)
        if(src MATCHES "\\.h$" AND NOT src MATCHES "_p\\.h$")
            if(NOT IS_ABSOLUTE "${src}")
                set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
            endif()
            list(APPEND headers ${src})
        endif()
    endforeach()
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/calvio)
endfunction()

# calvio_install_plugin(<target> <install subdir>)
# A QML plug-in installed in a folder below the prefix finds our libraries in
# <prefix>/lib through a run path relative to its own place.
function(calvio_install_plugin target subdir)
    file(RELATIVE_PATH to_prefix /${subdir} /)
    set_target_properties(${target} PROPERTIES
        INSTALL_RPATH "$ORIGIN/${to_prefix}${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${target} LIBRARY DESTINATION ${subdir})
endfunction()
