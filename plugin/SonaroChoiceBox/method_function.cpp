// A small function type: argument binding in front of a C++ body, and no frame
// of its own. It is a method descriptor (Py_TPFLAGS_METHOD_DESCRIPTOR), so
// `screen.go()` calls it with the screen as first argument and no bound method
// object in between, as the interpreter does for Python functions.
//
// Every call of a body passes the interpreter's recursion guard. The bodies
// call one another through the screen (self.goEntry(...), self.close(...)),
// and a subclass can make those calls loop, for instance with
//
//     class Box(ChoiceBox):
//         close = ChoiceBox.goEntry
//
// which must end in RecursionError as it does in Python, not in a C stack overflow.
#include "method_function.hpp"

#include <array>
#include <cstddef>
#include <new>

#include "host_calls.hpp"
#include "names.hpp"

namespace sonaro {
namespace {

// The most parameters any method has (`__init__`: self and five more).
constexpr Py_ssize_t max_parameters = 6;

struct Fields {
    MethodBody body = nullptr;
    Py_ssize_t parameter_count = 0;
    Ref name;
    Ref qualname;
    Ref module;
    Ref defaults;  // tuple, or empty for None
    Ref binder;    // the Python function with the same parameters
};

struct MethodFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    Fields fields;
};

MethodFunction* as_function(PyObject* object) { return reinterpret_cast<MethodFunction*>(object); }

Py_ssize_t default_count(const Fields& fields) {
    return fields.defaults ? PyTuple_GET_SIZE(fields.defaults.get()) : 0;
}

// How deep the screen's methods are nested in this thread. Written in Python,
// each would be a Python frame, held to the interpreter's recursion limit;
// here each is a few C frames, and the interpreter's own guard lets C code
// nest much deeper on some versions (10,000 levels on 3.13) than a small
// stack holds. So the methods stop at the recursion limit, as Python would.
thread_local int method_depth = 0;

PyObject* run_body(const Fields& fields, PyObject* const* bound) {
    if (method_depth >= Py_GetRecursionLimit()) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return nullptr;
    }
    ++method_depth;
    PyObject* result = nullptr;
    try {
        result = fields.body(bound);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in a ChoiceBox method");
    }
    --method_depth;
    Py_LeaveRecursiveCall();
    return result;
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const Fields& fields = as_function(callable)->fields;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t required = fields.parameter_count - default_count(fields);
    bool keywords = kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0;
    if (!keywords && nargs >= required && nargs <= fields.parameter_count) {
        std::array<PyObject*, max_parameters> bound{};
        for (Py_ssize_t i = 0; i < fields.parameter_count; ++i) {
            bound[i] = i < nargs ? args[i] : PyTuple_GET_ITEM(fields.defaults.get(), i - required);
        }
        return run_body(fields, bound.data());
    }
    // The interpreter binds the call, or raises its own TypeError for it.
    Ref bound = Ref::steal(PyObject_Vectorcall(fields.binder.get(), args, nargsf, kwnames));
    if (!bound) {
        return nullptr;
    }
    if (!PyTuple_Check(bound.get()) || PyTuple_GET_SIZE(bound.get()) != fields.parameter_count) {
        PyErr_SetString(PyExc_SystemError, "ChoiceBox method bound the wrong number of arguments");
        return nullptr;
    }
    return run_body(fields, PySequence_Fast_ITEMS(bound.get()));
}

PyObject* function_descr_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, instance);
}

void function_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_function(self)->fields.~Fields();
    type->tp_free(self);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->fields.qualname.get(), self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->fields.name.get()); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->fields.qualname.get()); }
PyObject* get_module(PyObject* self, void*) { return Py_NewRef(as_function(self)->fields.module.get()); }
PyObject* get_defaults(PyObject* self, void*) {
    PyObject* defaults = as_function(self)->fields.defaults.get();
    return Py_NewRef(defaults ? defaults : Py_None);
}
PyObject* get_doc(PyObject*, void*) { Py_RETURN_NONE; }

// inspect.signature() of the binder: the same parameters and defaults.
PyObject* get_signature(PyObject* self, void*) {
    Ref inspect = Ref::steal(PyImport_Import(names::inspect.get()));
    Ref signature = attr(inspect, names::signature);
    PyObject* binder = as_function(self)->fields.binder.get();
    return signature ? PyObject_CallOneArg(signature.get(), binder) : nullptr;
}

// Pickled by reference, as a Python function is: its module and qualified name.
PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->fields.qualname.get()); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject method_function_type = [] {
    PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = "SonaroChoiceBox.method_function";
    type.tp_basicsize = sizeof(MethodFunction);
    type.tp_dealloc = function_dealloc;
    type.tp_vectorcall_offset = offsetof(MethodFunction, vectorcall);
    type.tp_repr = function_repr;
    type.tp_call = PyVectorcall_Call;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                    Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type.tp_methods = function_methods;
    type.tp_getset = function_getset;
    type.tp_descr_get = function_descr_get;
    return type;
}();

}  // namespace

int ready_method_function_type() { return PyType_Ready(&method_function_type); }

Ref new_method_function(PyObject* name, MethodBody body, PyObject* binder) {
    Ref code = attr(binder, names::dunder_code);
    Ref argcount = attr(code, names::co_argcount);
    Py_ssize_t count = argcount ? PyLong_AsSsize_t(argcount.get()) : -1;
    if (count < 0 || count > max_parameters) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "ChoiceBox method with an unexpected number of parameters");
        }
        return {};
    }
    Ref defaults = attr(binder, names::dunder_defaults);
    Ref qualname = defaults ? attr(binder, names::dunder_qualname) : Ref();
    Ref module = qualname ? attr(binder, names::dunder_module) : Ref();
    Ref object = module ? Ref::steal(method_function_type.tp_alloc(&method_function_type, 0)) : Ref();
    if (!object) {
        return {};
    }
    MethodFunction* function = as_function(object.get());
    function->vectorcall = function_vectorcall;
    Fields* fields = new (&function->fields) Fields();
    fields->body = body;
    fields->parameter_count = count;
    fields->name = Ref::borrow(name);
    fields->qualname = std::move(qualname);
    fields->module = std::move(module);
    fields->defaults = defaults.get() == Py_None ? Ref() : std::move(defaults);
    fields->binder = Ref::borrow(binder);
    return object;
}

}  // namespace sonaro
