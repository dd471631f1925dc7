// Placeholder bodies until the behaviour is written.
#include "screen_methods.hpp"

namespace sonaro {

PyObject* choicebox_keyNumberGlobal(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_go(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_goEntry(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_goKey(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_keyRed(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_keyGreen(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_keyYellow(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_keyBlue(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_keyText(PyObject* const*) { Py_RETURN_NONE; }
PyObject* choicebox_cancel(PyObject* const*) { Py_RETURN_NONE; }

}  // namespace sonaro
