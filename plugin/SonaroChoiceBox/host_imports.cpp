// As the module's header would read in Python:
//
//     from enigma import ePoint, eSize, getDesktop
//     from Components.ActionMap import NumberActionMap
//     from Components.config import config
//     from Components.Label import Label
//     from Screens.Screen import Screen
//     from Tools.Directories import fileExists
//     from .SonaroChoiceList import ChoiceEntryComponent, ChoiceList
#include "host_imports.hpp"

#include <initializer_list>

namespace sonaro {
namespace {

struct FromImport {
    const char* module;
    int level;  // 0: absolute; 1: the module's own package
    std::initializer_list<const char*> names;
};

const FromImport host_imports[] = {
    {"enigma", 0, {"ePoint", "eSize", "getDesktop"}},
    {"Components.ActionMap", 0, {"NumberActionMap"}},
    {"Components.config", 0, {"config"}},
    {"Components.Label", 0, {"Label"}},
    {"Screens.Screen", 0, {"Screen"}},
    {"Tools.Directories", 0, {"fileExists"}},
    {"SonaroChoiceList", 1, {"ChoiceEntryComponent", "ChoiceList"}},
};

// `name` from `from_module`: its attribute, else an already loaded submodule
// of that name, else ImportError "cannot import name <name>".
Ref import_from(PyObject* from_module, PyObject* name) {
    Ref value = Ref::steal(PyObject_GetAttr(from_module, name));
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return value;
    }
    PyErr_Clear();
    Ref package = Ref::steal(PyObject_GetAttrString(from_module, "__name__"));
    if (!package || !PyUnicode_Check(package.get())) {
        PyErr_Clear();  // a nameless module has no submodules to offer
    } else {
        Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name));
        if (!full_name) {
            return {};
        }
        value = Ref::steal(PyImport_GetModule(full_name.get()));
    }
    if (!value && !PyErr_Occurred()) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return value;
}

int run_import(const FromImport& spec, PyObject* module) {
    PyObject* globals = PyModule_GetDict(module);
    Ref module_name = Ref::steal(PyUnicode_FromString(spec.module));
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.names.size())));
    if (!module_name || !fromlist) {
        return -1;
    }
    Py_ssize_t i = 0;
    for (const char* name : spec.names) {
        PyObject* interned = PyUnicode_InternFromString(name);
        if (interned == nullptr) {
            return -1;
        }
        PyTuple_SET_ITEM(fromlist.get(), i++, interned);
    }
    Ref imported = Ref::steal(
        PyImport_ImportModuleLevelObject(module_name.get(), globals, nullptr, fromlist.get(), spec.level));
    if (!imported) {
        return -1;
    }
    for (i = 0; i < PyTuple_GET_SIZE(fromlist.get()); ++i) {
        PyObject* name = PyTuple_GET_ITEM(fromlist.get(), i);
        Ref value = import_from(imported.get(), name);
        if (!value || PyDict_SetItem(globals, name, value.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int import_host_names(PyObject* module) {
    for (const FromImport& spec : host_imports) {
        if (run_import(spec, module) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace sonaro
