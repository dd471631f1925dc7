// The namespace that lookup_global searches: the executed module's globals and
// the interpreter's builtins. Set when the module is executed, cleared again
// when its execution fails.
#pragma once

#include "refs.hpp"

namespace sonaro {

void bind_module_namespace(PyObject* globals, PyObject* builtins);
void unbind_module_namespace();

}  // namespace sonaro
