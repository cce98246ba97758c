# The desktop program: the GTK window and WebKitGTK view around velmora_core. The interface's built
# files (ui/dist, else the placeholder page) are embedded compressed by a small generator.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

add_executable(velmora_embed_assets "${CMAKE_SOURCE_DIR}/scripts/embed_assets.cpp")
target_link_libraries(velmora_embed_assets PRIVATE PkgConfig::ZSTD)

# Runs at every build; the generator itself leaves its output alone when no input changed.
set(VELMORA_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_target(velmora_assets
    COMMAND velmora_embed_assets "${VELMORA_ASSETS_CPP}" "${CMAKE_SOURCE_DIR}/ui/dist"
            "${CMAKE_SOURCE_DIR}/src/shell/placeholder"
    BYPRODUCTS "${VELMORA_ASSETS_CPP}"
    COMMENT "Embedding the interface"
    VERBATIM)

file(GLOB shell_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/*.cpp")
add_library(velmora_shell STATIC ${shell_sources} "${VELMORA_ASSETS_CPP}")
add_dependencies(velmora_shell velmora_assets)
target_include_directories(velmora_shell PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(velmora_shell PUBLIC velmora_core PkgConfig::WEBKIT PkgConfig::LIBARCHIVE PkgConfig::ZSTD
    PkgConfig::SODIUM ${CMAKE_DL_LIBS})

add_executable(velmora src/main.cpp)
target_link_libraries(velmora PRIVATE velmora_shell)
install(TARGETS velmora RUNTIME DESTINATION bin)
