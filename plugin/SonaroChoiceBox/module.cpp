// The extension module Plugins.Extensions.Sonaro.SonaroChoiceBox.
//
// It behaves like this Python module:
//
//     from enigma import ePoint, eSize, getDesktop
//     from Components.ActionMap import NumberActionMap
//     from Components.config import config
//     from Components.Label import Label
//     from Screens.Screen import Screen
//     from Tools.Directories import fileExists
//     from .SonaroChoiceList import ChoiceEntryComponent, ChoiceList
//
//     screenwidth = getDesktop(0).size().width()
//
//     class ChoiceBox(Screen):
//         def __init__(self, session, list=None, keys=None, selection=0, text=""): ...  # construction.cpp
//         def autoResize(self): ...                                                     # autosize.cpp
//         def left(self): ...                                                           # movement.cpp
//         def right(self): ...
//         def up(self): ...
//         def down(self): ...
//         def keyNumberGlobal(self, number): ...                                        # activation.cpp
//         def go(self): ...
//         def goEntry(self, entry): ...
//         def goKey(self, key): ...
//         def keyRed(self): ...
//         def keyGreen(self): ...
//         def keyYellow(self): ...
//         def keyBlue(self): ...
//         def keyText(self): ...
//         def cancel(self): ...
//
// with these load rules: one interpreter per process; the module body runs once,
// and a later import (even after removal from sys.modules) gets the same module
// object; a failed body leaves nothing behind, so the next import starts afresh.
#include <cstdint>
#include <new>

#include "class_creation.hpp"
#include "host_imports.hpp"
#include "host_names.hpp"
#include "module_namespace.hpp"
#include "names.hpp"

namespace sonaro {
namespace {

// Load state, one per process. Never destroyed: static destructors run after
// the interpreter is gone.
std::int64_t loading_interpreter = -1;
Ref& created_module = *new Ref();
PyObject* executed_module = nullptr;  // borrowed from created_module
bool entered_in_sys_modules = false;

StaticName full_name("Plugins.Extensions.Sonaro.SonaroChoiceBox");
StaticName name_attr("name");
StaticName builtins_key("__builtins__");
StaticName get_desktop_name("getDesktop");
StaticName size_name("size");
StaticName width_name("width");
StaticName screenwidth_name("screenwidth");
StaticName screen_name("Screen");
StaticName choicebox_name("ChoiceBox");

// Copies spec.<from> into the module namespace as <to>; a spec without the
// attribute is no error, and `allow_none` says whether None is copied.
int copy_from_spec(PyObject* spec, PyObject* namespace_, const char* from, const char* to, bool allow_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return -1;
        }
        PyErr_Clear();
        return 0;
    }
    if (!allow_none && value.get() == Py_None) {
        return 0;
    }
    return PyDict_SetItemString(namespace_, to, value.get());
}

Ref new_module(PyObject* spec) {
    Ref name = Ref::steal(PyObject_GetAttr(spec, name_attr.get()));
    Ref module = name ? Ref::steal(PyModule_NewObject(name.get())) : Ref();
    PyObject* namespace_ = module ? PyModule_GetDict(module.get()) : nullptr;
    if (namespace_ == nullptr || copy_from_spec(spec, namespace_, "loader", "__loader__", true) < 0 ||
        copy_from_spec(spec, namespace_, "origin", "__file__", true) < 0 ||
        copy_from_spec(spec, namespace_, "parent", "__package__", true) < 0 ||
        copy_from_spec(spec, namespace_, "submodule_search_locations", "__path__", false) < 0) {
        return {};
    }
    return module;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (loading_interpreter == -1) {
        loading_interpreter = interpreter;
    } else if (loading_interpreter != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (!created_module) {
        created_module = new_module(spec);
    }
    return Py_XNewRef(created_module.get());
}

// sys.modules[full name] = module, unless the name is taken already.
int enter_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    int present = PyDict_Contains(modules, full_name.get());
    if (present != 0) {
        return present < 0 ? -1 : 0;
    }
    entered_in_sys_modules = true;
    return PyDict_SetItem(modules, full_name.get(), module);
}

// The module body: builtins, sys.modules, the imports, screenwidth, ChoiceBox.
int run_body(PyObject* module) {
    PyObject* namespace_ = PyModule_GetDict(module);
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins || PyDict_SetItem(namespace_, builtins_key.get(), builtins.get()) < 0) {
        return -1;
    }
    bind_module_namespace(namespace_, PyModule_GetDict(builtins.get()));
    if (enter_in_sys_modules(module) < 0 || import_host_names(module) < 0) {
        return -1;
    }
    Ref get_desktop = lookup_global(get_desktop_name);
    Ref desktop = get_desktop ? Ref::steal(PyObject_CallFunction(get_desktop.get(), "i", 0)) : Ref();
    Ref size = desktop ? Ref::steal(PyObject_CallMethodNoArgs(desktop.get(), size_name.get())) : Ref();
    Ref width = size ? Ref::steal(PyObject_CallMethodNoArgs(size.get(), width_name.get())) : Ref();
    if (!width || PyDict_SetItem(namespace_, screenwidth_name.get(), width.get()) < 0) {
        return -1;
    }
    Ref screen = lookup_global(screen_name);
    Ref choicebox = screen ? create_choicebox_class(screen.get()) : Ref();
    return choicebox ? PyDict_SetItem(namespace_, choicebox_name.get(), choicebox.get()) : -1;
}

// A failed body leaves nothing behind: the next import starts from the create step.
void forget_module(PyObject* module) {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (entered_in_sys_modules) {
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemWithError(modules, full_name.get()) == module) {
            PyDict_DelItem(modules, full_name.get());
        }
        PyErr_Clear();
        entered_in_sys_modules = false;
    }
    unbind_module_namespace();
    executed_module = nullptr;
    created_module = Ref();
    PyErr_SetRaisedException(raised.release());
}

int exec_module(PyObject* module) {
    if (executed_module != nullptr) {
        if (executed_module == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'SonaroChoiceBox' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (full_name.get() == nullptr) {
        return -1;
    }
    if (created_module.get() != module) {
        created_module = Ref::borrow(module);  // executed without our create step
    }
    executed_module = module;
    int result = -1;
    try {
        result = run_body(module);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception while loading SonaroChoiceBox");
    }
    if (result < 0) {
        forget_module(module);
    }
    return result;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "SonaroChoiceBox",  // m_name
    nullptr,            // m_doc
    0,                  // m_size
    nullptr,            // m_methods
    module_slots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace
}  // namespace sonaro

PyMODINIT_FUNC PyInit_SonaroChoiceBox() { return PyModuleDef_Init(&sonaro::module_def); }
