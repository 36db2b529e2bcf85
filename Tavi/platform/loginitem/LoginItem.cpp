/*
 * Passes the platform's failure text on unchanged, with nothing added.
 */
#include "Tavi/platform/loginitem/LoginItem.hpp"

namespace tavi::platform {

std::string description(const LoginItemError& error) { return error.detail; }

}  // namespace tavi::platform
