// Attribute reads and method calls on any object, done as the interpreter's
// generic lookup does them (PyObject_GenericGetAttr, and _PyObject_GetMethod
// for a call): a data descriptor on the class first, then the instance's dict,
// then whatever else the class holds. What the class holds comes from the
// name's memo of class lookups (names.hpp), which saves the type lookup on
// every use. Objects with any other lookup take the interpreter's own path.
//
// A call that ends in one of our own methods with all its arguments given runs
// the method's body directly: no bound method, no argument binding.
#include "host_calls.hpp"
#include "method_function.hpp"

namespace sonaro {
namespace {

// The object's own dict, borrowed, in `dict` (NULL when it has none yet);
// false when it cannot be had, and then the interpreter's path must decide.
// An instance whose attributes are kept inline gets its dict made here, as
// reading `obj.__dict__` would make it.
bool instance_dict(PyObject* obj, PyObject*& dict) {
    PyTypeObject* type = Py_TYPE(obj);
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) && type->tp_dictoffset == 0) {
        dict = nullptr;
        return true;
    }
    PyObject** pointer = _PyObject_GetDictPtr(obj);
    if (pointer == nullptr) {
        return false;
    }
    dict = *pointer;
    return true;
}

// dict[name] as a new reference: found, absent (empty, no exception), or an error.
Ref dict_entry(PyObject* dict, StaticName& name) {
    Ref held = Ref::borrow(dict);  // a key's __eq__ may replace the instance's dict
    return Ref::borrow(name.dict_entry(dict));
}

bool is_data_descriptor(PyObject* descr) { return Py_TYPE(descr)->tp_descr_set != nullptr; }

// Whether the generic lookup applies, with the instance's dict in `dict`.
bool generic_lookup(PyObject* obj, PyObject*& dict) {
    return Py_TYPE(obj)->tp_getattro == PyObject_GenericGetAttr && instance_dict(obj, dict);
}

// Calls `callable` with the arguments args[1..count), args[0] being free.
Ref call_rest(PyObject* callable, PyObject* const* args, std::size_t count) {
    return Ref::steal(
        PyObject_Vectorcall(callable, args + 1, (count - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace

Ref get_attribute(PyObject* obj, StaticName& name) {
    PyObject* n = name.get();
    if (obj == nullptr || n == nullptr) {
        return {};
    }
    PyObject* dict = nullptr;
    if (!generic_lookup(obj, dict)) {
        return Ref::steal(PyObject_GetAttr(obj, n));
    }
    PyTypeObject* type = Py_TYPE(obj);
    Ref descr = Ref::borrow(name.class_attribute(type));
    descrgetfunc get = descr ? Py_TYPE(descr.get())->tp_descr_get : nullptr;
    if (get != nullptr && is_data_descriptor(descr.get())) {
        return Ref::steal(get(descr.get(), obj, reinterpret_cast<PyObject*>(type)));
    }
    if (dict != nullptr) {
        Ref value = dict_entry(dict, name);
        if (value || PyErr_Occurred()) {
            return value;
        }
    }
    if (get != nullptr) {
        return Ref::steal(get(descr.get(), obj, reinterpret_cast<PyObject*>(type)));
    }
    if (descr) {
        return descr;
    }
    return Ref::steal(PyObject_GetAttr(obj, n));  // the interpreter's AttributeError
}

Ref call_method_vector(StaticName& name, PyObject* const* args, std::size_t count) {
    PyObject* n = name.get();
    if (n == nullptr) {
        return {};
    }
    PyObject* obj = args[0];
    PyObject* dict = nullptr;
    if (!generic_lookup(obj, dict)) {
        return Ref::steal(PyObject_VectorcallMethod(n, args, count, nullptr));
    }
    PyTypeObject* type = Py_TYPE(obj);
    Ref descr = Ref::borrow(name.class_attribute(type));
    bool method = descr && PyType_HasFeature(Py_TYPE(descr.get()), Py_TPFLAGS_METHOD_DESCRIPTOR);
    descrgetfunc get = descr && !method ? Py_TYPE(descr.get())->tp_descr_get : nullptr;
    if (get != nullptr && is_data_descriptor(descr.get())) {
        Ref bound = Ref::steal(get(descr.get(), obj, reinterpret_cast<PyObject*>(type)));
        return bound ? call_rest(bound.get(), args, count) : Ref();
    }
    if (dict != nullptr) {
        Ref value = dict_entry(dict, name);
        if (value) {
            return call_rest(value.get(), args, count);
        }
        if (PyErr_Occurred()) {
            return {};
        }
    }
    if (method) {
        if (MethodBody body = direct_body(descr.get(), static_cast<Py_ssize_t>(count))) {
            return Ref::steal(body(args));
        }
        return Ref::steal(PyObject_Vectorcall(descr.get(), args, count, nullptr));
    }
    if (get != nullptr) {
        Ref bound = Ref::steal(get(descr.get(), obj, reinterpret_cast<PyObject*>(type)));
        return bound ? call_rest(bound.get(), args, count) : Ref();
    }
    if (descr) {
        return call_rest(descr.get(), args, count);
    }
    return Ref::steal(PyObject_VectorcallMethod(n, args, count, nullptr));  // the AttributeError
}

}  // namespace sonaro
