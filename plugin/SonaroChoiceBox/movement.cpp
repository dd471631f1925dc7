// Placeholder bodies until the behaviour is written.
#include "screen_methods.hpp"

namespace sonaro {

PyObject* choicebox_left(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_right(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_up(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_down(PyObject* const*) { Py_RETURN_NONE; }

}  // namespace sonaro
