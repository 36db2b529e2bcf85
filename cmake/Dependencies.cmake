# Every dependency is a Debian package installed by scripts/setup.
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
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Test)
find_path(PAM_INCLUDE_DIR security/pam_appl.h REQUIRED)

# Third-party headers are system headers so their warnings never break -Werror.
add_library(tavi_thirdparty INTERFACE)
target_include_directories(tavi_thirdparty SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS} ${PAM_INCLUDE_DIR})
target_link_libraries(tavi_thirdparty INTERFACE ${OpenCV_LIBS} dlib::dlib OpenSSL::Crypto
  nlohmann_json::nlohmann_json PkgConfig::SYSTEMD PkgConfig::LIBSECRET PkgConfig::ICU
  ${PAM_LIBRARY} X11::X11 X11::Xtst X11::Xss X11::Xext Threads::Threads)
get_target_property(_dlib_inc dlib::dlib INTERFACE_INCLUDE_DIRECTORIES)
if(_dlib_inc)
  target_include_directories(tavi_thirdparty SYSTEM INTERFACE ${_dlib_inc})
endif()

# PAM modules (pam_unix) use crypt() from libcrypt, loaded with them at run
# time. The sanitizers intercept crypt() and find the real one only if libcrypt
# is there at start-up, so link it in.
find_library(CRYPT_LIBRARY crypt REQUIRED)
target_link_libraries(tavi_thirdparty INTERFACE ${CRYPT_LIBRARY})
