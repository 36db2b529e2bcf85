# Every dependency is a Debian package installed by scripts/setup.
#
# Each third-party library is an interface target of its own, linked only by
# the code that uses it (see the layer note in the top-level CMakeLists.txt).
# Their headers are system headers so their warnings never break -Werror.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs dnn objdetect calib3d videoio)
find_package(dlib REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(X11 REQUIRED)
find_library(PAM_LIBRARY pam REQUIRED)
# Qt is found here so its imported targets are visible to every folder; it is
# linked only by Tavi/kit and the UI libraries above it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Charts Test)
find_path(PAM_INCLUDE_DIR security/pam_appl.h REQUIRED)

# tavi_thirdparty_target(<name> [INCLUDES dirs...] LIBS libs...)
function(tavi_thirdparty_target name)
  cmake_parse_arguments(ARG "" "" "INCLUDES;LIBS" ${ARGN})
  add_library(tavi_3p_${name} INTERFACE)
  if(ARG_INCLUDES)
    target_include_directories(tavi_3p_${name} SYSTEM INTERFACE ${ARG_INCLUDES})
  endif()
  target_link_libraries(tavi_3p_${name} INTERFACE ${ARG_LIBS})
endfunction()

tavi_thirdparty_target(threads LIBS Threads::Threads)
tavi_thirdparty_target(json LIBS nlohmann_json::nlohmann_json)
tavi_thirdparty_target(systemd LIBS PkgConfig::SYSTEMD)
tavi_thirdparty_target(openssl LIBS OpenSSL::Crypto)
tavi_thirdparty_target(icu LIBS PkgConfig::ICU)
# Video capture and image decoding pull in some two hundred more libraries
# (FFmpeg, GStreamer, GDAL): the program loads them from a module of its own
# when it needs them (Tavi/platform/videomodule), tests and tools link them.
tavi_thirdparty_target(opencv INCLUDES ${OpenCV_INCLUDE_DIRS}
  LIBS opencv_core opencv_imgproc opencv_dnn opencv_objdetect opencv_calib3d)
tavi_thirdparty_target(opencv_video INCLUDES ${OpenCV_INCLUDE_DIRS} LIBS opencv_videoio opencv_imgcodecs)
get_target_property(_dlib_inc dlib::dlib INTERFACE_INCLUDE_DIRECTORIES)
tavi_thirdparty_target(dlib INCLUDES ${_dlib_inc} LIBS dlib::dlib)
tavi_thirdparty_target(libsecret LIBS PkgConfig::LIBSECRET)
# The connection's setup (resource mask) through xcb, and the process behind a
# client through the X-Resource extension.
foreach(_x11_part X11_xcb XRes)
  if(NOT TARGET X11::${_x11_part})
    message(FATAL_ERROR "X11 library ${_x11_part} not found: run scripts/setup (libx11-xcb-dev, libxres-dev)")
  endif()
endforeach()
tavi_thirdparty_target(x11 LIBS X11::X11 X11::Xtst X11::Xss X11::Xext X11::X11_xcb X11::XRes)
# PAM modules (pam_unix) use crypt() from libcrypt, loaded with them at run
# time. The sanitizers intercept crypt() and find the real one only if libcrypt
# is there at start-up, so link it in wherever PAM is.
find_library(CRYPT_LIBRARY crypt REQUIRED)
tavi_thirdparty_target(pam INCLUDES ${PAM_INCLUDE_DIR} LIBS ${PAM_LIBRARY} ${CRYPT_LIBRARY})
