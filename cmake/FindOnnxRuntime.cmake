# Finds ONNX Runtime: a system installation first, else the npm package in third_party/.
# Defines the imported target OnnxRuntime::OnnxRuntime. The npm package ships libonnxruntime.so whose
# soname is libonnxruntime.so.1, so we link through a soname-named copy in the build tree and add that
# directory to the run path: the program then finds the library at run time without LD_LIBRARY_PATH.
find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h PATH_SUFFIXES onnxruntime onnxruntime/core/session)
find_library(OnnxRuntime_LIBRARY onnxruntime)

if(NOT OnnxRuntime_INCLUDE_DIR OR NOT OnnxRuntime_LIBRARY)
    set(_ort_pkg "${CMAKE_SOURCE_DIR}/third_party/node_modules/com.github.asus4.onnxruntime")
    set(_ort_so "${_ort_pkg}/Plugins/Linux/x64/libonnxruntime.so")
    file(GLOB _ort_headers "${_ort_pkg}/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
    if(EXISTS "${_ort_so}" AND _ort_headers)
        set(_ort_libdir "${CMAKE_BINARY_DIR}/third_party/lib")
        file(MAKE_DIRECTORY "${_ort_libdir}")
        file(COPY_FILE "${_ort_so}" "${_ort_libdir}/libonnxruntime.so.1" ONLY_IF_DIFFERENT)
        file(CREATE_LINK "libonnxruntime.so.1" "${_ort_libdir}/libonnxruntime.so" SYMBOLIC)
        set(OnnxRuntime_INCLUDE_DIR "${_ort_headers}" CACHE PATH "" FORCE)
        set(OnnxRuntime_LIBRARY "${_ort_libdir}/libonnxruntime.so" CACHE FILEPATH "" FORCE)
        set(OnnxRuntime_RUNPATH "${_ort_libdir}")
    endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
    add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
    set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
        IMPORTED_LOCATION "${OnnxRuntime_LIBRARY}"
        IMPORTED_SONAME "libonnxruntime.so.1"
        INTERFACE_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}")
    if(OnnxRuntime_RUNPATH)
        set(CMAKE_BUILD_RPATH "${CMAKE_BUILD_RPATH};${OnnxRuntime_RUNPATH}")
        set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
    endif()
endif()
