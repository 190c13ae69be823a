# The package: version resources, the MSVC import library, what `cmake --install` lays out, and `cpack`.
#   bin/      converter.dll and reconvert.exe (Windows); reconvert (Linux)
#   include/  reconvert.h
#   lib/      libconverter.so (Linux); libconverter.dll.a, converter.lib and converter.def (Windows);
#             cmake/converter/ (find_package(converter) gives converter::converter); pkgconfig/converter.pc (Linux)
#   README.md and LICENSE (at the top on Windows, in share/doc/converter on Linux)
# `cpack` in the Windows build folder writes converter-<version>-win64.zip of the same files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CONVERTER_DEF ${PROJECT_SOURCE_DIR}/converter/converter.def)

if(WIN32)
  # Properties > Details in Explorer: product, version and what the file is.
  function(converter_version_resource target file_name description type)
    set(CONVERTER_RC_FILE ${file_name})
    set(CONVERTER_RC_NAME ${target})
    set(CONVERTER_RC_DESCRIPTION ${description})
    set(CONVERTER_RC_TYPE ${type})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/version/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
  endfunction()
  converter_version_resource(converter converter.dll "converter: shrinks opaque DDS textures to BC1, in place"
    VFT_DLL)
  if(TARGET reconvert)
    converter_version_resource(reconvert reconvert.exe "reconvert: shrinks the opaque DDS textures of whole folders"
      VFT_APP)
  endif()

  # MSVC's linker takes an import library in its own form: made from the export list by the mingw dlltool (run in
  # the build folder, so that no path of this machine is written into the library's symbol names).
  if(CMAKE_DLLTOOL)
    set(CONVERTER_DLLTOOL ${CMAKE_DLLTOOL})
  else()
    find_program(CONVERTER_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  endif()
  set(CONVERTER_MSVC_LIB ${CMAKE_BINARY_DIR}/converter.lib)
  add_custom_command(OUTPUT ${CONVERTER_MSVC_LIB}
    COMMAND ${CONVERTER_DLLTOOL} -m i386:x86-64 -d ${CONVERTER_DEF} -D converter.dll -l converter.lib
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${CONVERTER_DEF}
    COMMENT "MSVC import library converter.lib")
  add_custom_target(converter_msvc_lib ALL DEPENDS ${CONVERTER_MSVC_LIB})
endif()

install(TARGETS converter EXPORT converterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/reconvert.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET reconvert)
  install(TARGETS reconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  install(FILES ${CONVERTER_DEF} ${CONVERTER_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(CONVERTER_DOC_DIR .)
else()
  set(CONVERTER_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CONVERTER_DOC_DIR})

# The CMake package config, relocatable: the package may be unzipped or installed anywhere.
set(CONVERTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/converter)
install(EXPORT converterTargets NAMESPACE converter:: DESTINATION ${CONVERTER_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/converterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/converterConfig.cmake
  INSTALL_DESTINATION ${CONVERTER_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/converterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/converterConfig.cmake ${CMAKE_BINARY_DIR}/package/converterConfigVersion.cmake
  DESTINATION ${CONVERTER_CMAKE_DIR})

# pkg-config on Linux, relative to its own folder as the CMake config is.
if(NOT WIN32)
  file(RELATIVE_PATH CONVERTER_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" CONVERTER_PC_TO_PREFIX "${CONVERTER_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/converter.pc.in ${CMAKE_BINARY_DIR}/package/converter.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/converter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

set(CPACK_PACKAGE_NAME converter)
set(CPACK_PACKAGE_VENDOR "the converter authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# The files at the top of the archive: Explorer's "Extract All" already makes a folder named after the zip.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME converter-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME converter-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
