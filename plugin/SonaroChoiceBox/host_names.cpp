// Host names are found at the moment of use, as a Python function finds a
// global: first in the module's own namespace, then among the builtins.
#include "host_names.hpp"
#include "module_namespace.hpp"

namespace sonaro {
namespace {

// Never destroyed: static destructors run after the interpreter is gone.
Ref& globals = *new Ref();
Ref& builtins = *new Ref();

// The value under `name` in `dict`, an empty Ref when absent, or an empty Ref
// with an exception set.
Ref lookup(PyObject* dict, StaticName& name) { return dict ? Ref::borrow(name.dict_entry(dict)) : Ref(); }

}  // namespace

void bind_module_namespace(PyObject* module_globals, PyObject* module_builtins) {
    globals = Ref::borrow(module_globals);
    builtins = Ref::borrow(module_builtins);
}

void unbind_module_namespace() {
    globals = Ref();
    builtins = Ref();
}

Ref lookup_global(StaticName& name) {
    if (name.get() == nullptr) {
        return {};
    }
    Ref value = lookup(globals.get(), name);
    if (!value && !PyErr_Occurred()) {
        value = lookup(builtins.get(), name);
    }
    if (!value && !PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
    }
    return value;
}

}  // namespace sonaro
