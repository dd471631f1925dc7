// As the interpreter runs `class ChoiceBox(Screen): ...`: the metaclass is the
// most derived one among the bases' types, its __prepare__(name, bases) gives
// the namespace, the body fills it in order (__module__, __qualname__, then the
// methods), and metaclass(name, bases, namespace) makes the class.
#include "class_creation.hpp"

#include "method_table.hpp"
#include "names.hpp"

namespace sonaro {
namespace {

// Serves both as the class's name and as its __qualname__, since the class sits at module level.
StaticName class_name("ChoiceBox");
StaticName qualname_prefix("ChoiceBox.");
StaticName module_name("Plugins.Extensions.Sonaro.SonaroChoiceBox");
StaticName module_key("__module__");
StaticName qualname_key("__qualname__");
StaticName prepare_name("__prepare__");

// The metaclass a class statement picks for these bases (no explicit metaclass).
PyObject* most_derived_metaclass(PyObject* bases) {
    // Starts from the first base's type, so bases must hold at least one item. With the single
    // base that create_choicebox_class passes, the loop never runs and the metaclass is
    // type(screen).
    PyTypeObject* winner = Py_TYPE(PyTuple_GET_ITEM(bases, 0));
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        // A later base whose metaclass the current winner already derives from changes nothing;
        // one deriving from the winner replaces it; an unrelated one is the conflict below.
        if (PyType_IsSubtype(winner, candidate)) {
            continue;
        }
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(winner);
}

Ref prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    PyObject* found = nullptr;
    // Returns -1 on error; when the metaclass has no __prepare__, found stays NULL and a plain
    // dict becomes the namespace.
    if (_PyObject_LookupAttr(metaclass, prepare_name.get(), &found) < 0) {
        return {};
    }
    Ref prepare = Ref::steal(found);
    Ref namespace_ = prepare ? Ref::steal(PyObject_CallFunctionObjArgs(prepare.get(), name, bases, nullptr))
                             : Ref::steal(PyDict_New());
    // Rejects a non-mapping namespace, as a class statement does; a failed __prepare__ call passes
    // its exception through unchanged.
    if (namespace_ && !PyMapping_Check(namespace_.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     reinterpret_cast<PyTypeObject*>(metaclass)->tp_name, Py_TYPE(namespace_.get())->tp_name);
        return {};
    }
    return namespace_;
}

// What the class body stores: __module__, __qualname__, then each method.
int fill_namespace(PyObject* namespace_) {
    // Stored before any method, in the order a class body assigns them.
    if (PyObject_SetItem(namespace_, module_key.get(), module_name.get()) < 0 ||
        PyObject_SetItem(namespace_, qualname_key.get(), class_name.get()) < 0) {
        return -1;
    }
    for (const MethodSpec& spec : choicebox_methods()) {
        Ref name = Ref::steal(PyUnicode_InternFromString(spec.name));
        // For example, the name "goKey" becomes "ChoiceBox.goKey".
        Ref qualname = name ? Ref::steal(PyUnicode_Concat(qualname_prefix.get(), name.get())) : Ref();
        if (!qualname) {
            return -1;
        }
        Ref function = new_method_function(spec, qualname.get(), module_name.get());
        // PyObject_SetItem, not PyDict_SetItem, so a custom mapping from __prepare__ sees every
        // store.
        if (!function || PyObject_SetItem(namespace_, name.get(), function.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

Ref create_choicebox_class(PyObject* screen) {
    // Nothing is created when any of these names could not be made or the method function type is
    // not ready.
    if (class_name.get() == nullptr || qualname_prefix.get() == nullptr || module_name.get() == nullptr ||
        module_key.get() == nullptr || qualname_key.get() == nullptr || prepare_name.get() == nullptr ||
        ready_method_function_type() < 0) {
        return {};
    }
    // The metaclass pointer is borrowed; bases holds screen, and with it that type, until the
    // final call.
    Ref bases = Ref::steal(PyTuple_Pack(1, screen));
    PyObject* metaclass = bases ? most_derived_metaclass(bases.get()) : nullptr;
    if (metaclass == nullptr) {
        return {};
    }
    Ref namespace_ = prepare_namespace(metaclass, class_name.get(), bases.get());
    if (!namespace_ || fill_namespace(namespace_.get()) < 0) {
        return {};
    }
    return Ref::steal(PyObject_CallFunctionObjArgs(metaclass, class_name.get(), bases.get(),
                                                   namespace_.get(), nullptr));
}

}  // namespace sonaro
