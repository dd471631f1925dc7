// The special methods are found on the manager's type, __enter__ before
// __exit__, and called on the manager, with the interpreter's TypeError texts
// when either is missing. An exception that __exit__ raises while the body's
// exception is being handled gets that exception as its context.
#include "with_statement.hpp"

#include "names.hpp"

namespace sonaro {
namespace {

StaticName enter_name("__enter__");
StaticName exit_name("__exit__");

// type(manager).<name> for manager; an empty callable when the type has none
// (exception set only on a real error).
SpecialMethod lookup_special(PyObject* manager, StaticName& name) {
    PyObject* key = name.get();
    PyObject* found = key ? name.class_attribute(Py_TYPE(manager)) : nullptr;
    if (found == nullptr) {
        return {};
    }
    if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        return {Ref::borrow(found), manager};
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) {
        return {Ref::borrow(found)};
    }
    return {Ref::steal(get(found, manager, reinterpret_cast<PyObject*>(Py_TYPE(manager))))};
}

// exit(a, b, c) for the special method as found.
Ref call_exit(const SpecialMethod& exit, PyObject* a, PyObject* b, PyObject* c) {
    PyObject* args[] = {exit.self, a, b, c};
    if (exit.self != nullptr) {
        return Ref::steal(PyObject_Vectorcall(exit.callable.get(), args, 4, nullptr));
    }
    return Ref::steal(PyObject_Vectorcall(exit.callable.get(), args + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace

Ref enter_context(PyObject* manager, SpecialMethod& exit) {
    SpecialMethod enter = lookup_special(manager, enter_name);
    if (!enter.callable) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return {};
    }
    exit = lookup_special(manager, exit_name);
    if (!exit.callable) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol "
                         "(missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return {};
    }
    if (enter.self != nullptr) {
        return Ref::steal(PyObject_Vectorcall(enter.callable.get(), &enter.self, 1, nullptr));
    }
    return Ref::steal(PyObject_CallNoArgs(enter.callable.get()));
}

int exit_context(const SpecialMethod& exit, int body_result) {
    if (body_result == 0) {
        return call_exit(exit, Py_None, Py_None, Py_None) ? 0 : -1;
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref traceback = Ref::steal(PyException_GetTraceback(raised.get()));
    // While __exit__ runs, the body's exception is the one being handled.
    Ref handled = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(raised.get());
    Ref result = call_exit(exit, reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get(),
                           traceback ? traceback.get() : Py_None);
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
