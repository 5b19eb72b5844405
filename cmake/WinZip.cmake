# What a Windows operator downloads: one zip per architecture,
# Lanvoy-<version>-win32.zip (i686) or -win64.zip (x86_64), made by cpack in
# the build tree's packages/ folder. It holds Lanvoy.exe, a sample
# Lanvoy.ini and a short text in Chinese and English, in one folder named
# after the zip.
install(TARGETS Lanvoy RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/dist/win32/Lanvoy.ini ${PROJECT_SOURCE_DIR}/dist/win32/README.txt
        DESTINATION .)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LANVOY_ZIP_ARCH win64)
else()
  set(LANVOY_ZIP_ARCH win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Lanvoy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(LANVOY_ZIP_NAME Lanvoy-${PROJECT_VERSION}-${LANVOY_ZIP_ARCH})
set(CPACK_PACKAGE_FILE_NAME ${LANVOY_ZIP_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
include(CPack)
