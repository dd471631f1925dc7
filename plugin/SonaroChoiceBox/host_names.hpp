// Looking up the host's names the way the module's own code does at the moment of use.
#pragma once

#include "names.hpp"

namespace sonaro {

// The value bound to `name` in the module's globals, else in the interpreter's
// builtins; NameError "name '...' is not defined" when neither has it.
Ref lookup_global(StaticName& name);

}  // namespace sonaro
