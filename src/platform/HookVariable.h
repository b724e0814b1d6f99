#pragma once
// The environment variables that steer the program from outside
// (MIXDECK_HOME, the tests' MIXDECK_* switches): a variable set to nothing
// is the same as one not set, so `NAME=` never switches anything on.
#include <cstdlib>

// The variable's value; nullptr when it is not set or empty.
inline const char *HookVariable(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}
