#pragma once

#include <string>

namespace tavi {

// Keeps the secrets this process holds (the login password, the session key)
// out of core files: the process is marked not dumpable, which also keeps
// other programs of the same user from attaching a debugger or reading its
// memory, and its core-file limit is set to zero. Call once, first thing.
// What could not be done, in words for the log; empty when all went well.
std::string keepSecretsOutOfCoreDumps();

}  // namespace tavi
