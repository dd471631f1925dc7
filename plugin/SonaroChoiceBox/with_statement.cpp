// The special methods are found on the manager's type, __enter__ before
// __exit__, and bound to the manager, with the interpreter's TypeError texts
// when either is missing. An exception that __exit__ raises while the body's
// exception is being handled gets that exception as its context.
#include "with_statement.hpp"

#include "names.hpp"

namespace sonaro {
namespace {

StaticName enter_name("__enter__");
StaticName exit_name("__exit__");

// type(manager).<name> bound to manager, or an empty Ref (exception set only on a real error).
Ref lookup_special(PyObject* manager, StaticName& name) {
    PyObject* key = name.get();
    if (key == nullptr) {
        return {};
    }
    PyObject* found = _PyType_Lookup(Py_TYPE(manager), key);
    if (found == nullptr) {
        return {};
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) {
        return Ref::borrow(found);
    }
    return Ref::steal(get(found, manager, reinterpret_cast<PyObject*>(Py_TYPE(manager))));
}

}  // namespace

Ref enter_context(PyObject* manager, Ref& exit) {
    Ref enter = lookup_special(manager, enter_name);
    if (!enter) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return {};
    }
    exit = lookup_special(manager, exit_name);
    if (!exit) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol "
                         "(missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return {};
    }
    return Ref::steal(PyObject_CallNoArgs(enter.get()));
}

int exit_context(PyObject* exit, int body_result) {
    if (body_result == 0) {
        PyObject* nothing_raised[] = {Py_None, Py_None, Py_None};
        Ref result = Ref::steal(PyObject_Vectorcall(exit, nothing_raised, 3, nullptr));
        return result ? 0 : -1;
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref traceback = Ref::steal(PyException_GetTraceback(raised.get()));
    // While __exit__ runs, the body's exception is the one being handled.
    Ref handled = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(raised.get());
    Ref result = Ref::steal(PyObject_CallFunctionObjArgs(exit, reinterpret_cast<PyObject*>(Py_TYPE(raised.get())),
                                                         raised.get(), traceback ? traceback.get() : Py_None,
                                                         nullptr));
    PyErr_SetHandledException(handled.get());
    if (!result) {
        return -1;
    }
    int suppress = PyObject_IsTrue(result.get());
    if (suppress == 0) {
        PyErr_SetRaisedException(raised.release());
        return -1;
    }
    return suppress > 0 ? 0 : -1;
}

}  // namespace sonaro
