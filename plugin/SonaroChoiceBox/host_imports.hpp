// The host names the module binds when it is executed.
#pragma once

#include "refs.hpp"

namespace sonaro {

// Runs the seven imports, in order, binding each name in `module`'s namespace;
// 0, or -1 with the import's exception set.
int import_host_names(PyObject* module);

}  // namespace sonaro
