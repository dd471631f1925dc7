// A small function type: no code object, no frame, just argument binding in
// front of a C++ body. It is a method descriptor (Py_TPFLAGS_METHOD_DESCRIPTOR),
// so `screen.go()` calls it with the screen as first argument and no bound
// method object in between, as the interpreter does for Python functions.
#include "method_function.hpp"

#include <array>
#include <cstddef>
#include <new>

#include "argument_binding.hpp"
#include "names.hpp"

namespace sonaro {
namespace {

struct Fields {
    MethodBody body = nullptr;
    Ref name;
    Ref qualname;
    Ref module;
    Ref parameter_names;  // tuple of interned str
    Ref defaults;         // tuple, or empty for None
    Ref signature;        // built on first use
};

struct MethodFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    Fields fields;
};

MethodFunction* as_function(PyObject* object) { return reinterpret_cast<MethodFunction*>(object); }

PyObject* run_body(const Fields& fields, PyObject* const* bound) {
    // The bodies call back into the screen, which a subclass can make recurse.
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return nullptr;
    }
    PyObject* result = nullptr;
    try {
        result = fields.body(bound);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in a ChoiceBox method");
    }
    Py_LeaveRecursiveCall();
    return result;
}

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    const Fields& fields = as_function(callable)->fields;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t count = PyTuple_GET_SIZE(fields.parameter_names.get());
    if (kwnames == nullptr && nargs == count) {
        return run_body(fields, args);
    }
    std::array<PyObject*, max_parameters> bound{};
    ParameterList parameters{fields.qualname.get(), fields.parameter_names.get(), fields.defaults.get()};
    if (bind_arguments(parameters, args, nargs, kwnames, bound.data()) < 0) {
        return nullptr;
    }
    return run_body(fields, bound.data());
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
PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(as_function(self)->fields.qualname.get());
}
PyObject* get_module(PyObject* self, void*) { return Py_NewRef(as_function(self)->fields.module.get()); }
PyObject* get_defaults(PyObject* self, void*) {
    PyObject* defaults = as_function(self)->fields.defaults.get();
    return Py_NewRef(defaults ? defaults : Py_None);
}
PyObject* get_doc(PyObject*, void*) { Py_RETURN_NONE; }

StaticName inspect_name("inspect");
StaticName signature_class("Signature");
StaticName parameter_class("Parameter");
StaticName positional_or_keyword("POSITIONAL_OR_KEYWORD");
StaticName default_name("default");

// inspect.Signature([Parameter(name, POSITIONAL_OR_KEYWORD[, default=...]), ...])
Ref build_signature(const Fields& fields) {
    Ref inspect = Ref::steal(PyImport_Import(inspect_name.get()));
    if (!inspect) {
        return {};
    }
    Ref parameter = Ref::steal(PyObject_GetAttr(inspect.get(), parameter_class.get()));
    Ref kind = parameter ? Ref::steal(PyObject_GetAttr(parameter.get(), positional_or_keyword.get())) : Ref();
    Ref signature = Ref::steal(PyObject_GetAttr(inspect.get(), signature_class.get()));
    Ref parameters = Ref::steal(PyList_New(0));
    if (!kind || !signature || !parameters) {
        return {};
    }
    PyObject* names = fields.parameter_names.get();
    Py_ssize_t count = PyTuple_GET_SIZE(names);
    Py_ssize_t defaults = fields.defaults ? PyTuple_GET_SIZE(fields.defaults.get()) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref kwargs;
        if (i >= count - defaults) {
            PyObject* value = PyTuple_GET_ITEM(fields.defaults.get(), i - (count - defaults));
            kwargs = Ref::steal(Py_BuildValue("{OO}", default_name.get(), value));
            if (!kwargs) {
                return {};
            }
        }
        Ref args = Ref::steal(PyTuple_Pack(2, PyTuple_GET_ITEM(names, i), kind.get()));
        Ref one = args ? Ref::steal(PyObject_Call(parameter.get(), args.get(), kwargs.get())) : Ref();
        if (!one || PyList_Append(parameters.get(), one.get()) < 0) {
            return {};
        }
    }
    return Ref::steal(PyObject_CallOneArg(signature.get(), parameters.get()));
}

PyObject* get_signature(PyObject* self, void*) {
    Fields& fields = as_function(self)->fields;
    if (!fields.signature) {
        fields.signature = build_signature(fields);
    }
    return Py_XNewRef(fields.signature.get());
}

// Pickled by reference, as a Python function is: its module and qualified name.
PyObject* function_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(as_function(self)->fields.qualname.get());
}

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

Ref intern_parameters(const MethodSpec& spec) {
    Ref names = Ref::steal(PyTuple_New(spec.parameter_count));
    for (Py_ssize_t i = 0; names && i < spec.parameter_count; ++i) {
        PyObject* name = PyUnicode_InternFromString(spec.parameters[i]);
        if (name == nullptr) {
            return {};
        }
        PyTuple_SET_ITEM(names.get(), i, name);
    }
    return names;
}

}  // namespace

int ready_method_function_type() { return PyType_Ready(&method_function_type); }

MethodBody direct_body(PyObject* callable, Py_ssize_t nargs) {
    if (!Py_IS_TYPE(callable, &method_function_type)) {
        return nullptr;
    }
    const Fields& fields = as_function(callable)->fields;
    return PyTuple_GET_SIZE(fields.parameter_names.get()) == nargs ? fields.body : nullptr;
}

Ref new_method_function(const MethodSpec& spec, PyObject* qualname, PyObject* module_name) {
    Ref name = Ref::steal(PyUnicode_InternFromString(spec.name));
    Ref parameter_names = intern_parameters(spec);
    Ref defaults = spec.make_defaults ? spec.make_defaults() : Ref();
    if (!name || !parameter_names || (spec.make_defaults && !defaults)) {
        return {};
    }
    Ref object = Ref::steal(method_function_type.tp_alloc(&method_function_type, 0));
    if (!object) {
        return {};
    }
    MethodFunction* function = as_function(object.get());
    function->vectorcall = function_vectorcall;
    Fields* fields = new (&function->fields) Fields();
    fields->body = spec.body;
    fields->name = std::move(name);
    fields->qualname = Ref::borrow(qualname);
    fields->module = Ref::borrow(module_name);
    fields->parameter_names = std::move(parameter_names);
    fields->defaults = std::move(defaults);
    return object;
}

}  // namespace sonaro
