// Placeholder bodies until the behaviour is written.
#include "screen_methods.hpp"

namespace sonaro {

PyObject* choicebox_autoResize(PyObject* const*) { Py_RETURN_NONE; }

}  // namespace sonaro
