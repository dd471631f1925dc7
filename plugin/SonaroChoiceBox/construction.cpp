// The constructor, with the skin it reads, as it would read in Python:
//
//     SKINS = "/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/"
//
//     def __init__(self, session, list=None, keys=None, selection=0, text=""):
//         Screen.__init__(self, session)
//         self.skinName = "SonaroChoiceBox"
//         actRes = "HD"
//         if screenwidth > 1280:
//             actRes = "FHD"
//         skinFile = SKINS + actRes.lower() + "/" + config.plugins.Sonaro.ActSkin.value + "/" + self.skinName + ".xml"
//         if not fileExists(skinFile):
//             skinFile = SKINS + actRes.lower() + "/Kelo_" + actRes + "/" + self.skinName + ".xml"
//         with open(skinFile, "r") as f:
//             self.skin = f.read()
//         self["text"] = Label(text if isinstance(text, str) and len(text) == 0 else _(text))
//         self["background"] = Label()
//         self.list = []
//         if keys is None:
//             self.__keys = DEFAULT_KEYS + max(0, len(list) - 10) * [""]
//         else:
//             self.__keys = keys + max(0, len(list) - len(keys)) * [""]
//         self.keymap = {}
//         pos = 0
//         for x in list:
//             strpos = str(self.__keys[pos])
//             self.list.append(ChoiceEntryComponent(key=strpos, text=x))
//             if self.__keys[pos] != "":
//                 self.keymap[self.__keys[pos]] = list[pos]
//             pos += 1
//         self["list"] = ChoiceList(list=self.list, selection=selection)
//         self["actions"] = NumberActionMap(CONTEXTS, {"ok": self.go, "1": self.keyNumberGlobal, ...}, -1)
//         self["cancelaction"] = NumberActionMap(CONTEXTS, {"back": self.cancel}, -1)
//
// Every global name is looked up when its statement runs, so a changed host
// name or setting takes effect; the rows, key names and keymap are reached
// through self at every use, and methods are looked up on self, so a subclass's
// properties and overrides are what the constructor works with.
#include <array>
#include <iterator>

#include "host_calls.hpp"
#include "names.hpp"
#include "screen_methods.hpp"

namespace sonaro {
namespace {

// ---- The skin ------------------------------------------------------------------

// total + part, the interpreter's `+` (str concatenation, or whatever a str
// subclass makes of it, or its TypeError). For two exact strs `+` is str's
// concatenation and nothing else: neither has a number slot to try first.
Ref add(const Ref& total, PyObject* part) {
    if (!total || !part) {
        return {};
    }
    if (PyUnicode_CheckExact(total.get()) && PyUnicode_CheckExact(part)) {
        return Ref::steal(PyUnicode_Concat(total.get(), part));
    }
    return Ref::steal(PyNumber_Add(total.get(), part));
}
Ref add(const Ref& total, const Ref& part) { return add(total, part.get()); }

// SKINS + actRes.lower() + <between> + middle(res) + "/" + self.skinName + ".xml",
// each operand made when the additions before it are done, as Python evaluates it.
// One copy serves both paths: the fallback runs it again right after the first.
[[gnu::noinline]] Ref skin_path(PyObject* self, PyObject* res, PyObject* between, Ref (*middle)(PyObject* res)) {
    Ref path = add(Ref::borrow(names::skins_dir.get()), call_method(res, names::lower));
    path = add(path, between);
    path = path ? add(path, middle(res)) : Ref();
    path = add(path, names::slash.get());
    path = path ? add(path, attr(self, names::skinName)) : Ref();
    return add(path, names::xml_suffix.get());
}

// The skin file for this resolution and the active skin, or the resolution's
// fallback when fileExists says the first is missing.
Ref skin_file(PyObject* self) {
    static PyObject* limit = nullptr;  // 1280, kept for the life of the process
    if (limit == nullptr) {
        limit = PyLong_FromLong(1280);
    }
    Ref width = global(names::screenwidth);
    int wide = width && limit ? compare(width.get(), limit, Py_GT) : -1;
    if (wide < 0) {
        return {};
    }
    PyObject* res = wide ? names::FHD.get() : names::HD.get();
    Ref path = skin_path(self, res, names::slash.get(), [](PyObject*) {
        Ref sonaro = host_attr(host_attr(global(names::config), names::plugins), names::Sonaro);
        return host_attr(host_attr(sonaro, names::ActSkin), names::value);
    });
    Ref exists = path ? call(global(names::fileExists), path.get()) : Ref();
    int found = exists ? PyObject_IsTrue(exists.get()) : -1;
    if (found != 0) {
        return found > 0 ? std::move(path) : Ref();
    }
    return skin_path(self, res, names::kelo_prefix.get(), [](PyObject* same) { return Ref::borrow(same); });
}

// A special method as `with` calls it: a function (method descriptor) unbound,
// with the manager in front; anything else as its descriptor binds it.
struct SpecialMethod {
    Ref callable;
    PyObject* self = nullptr;  // the manager, borrowed, when `callable` is unbound

    Ref operator()(PyObject* a = nullptr, PyObject* b = nullptr, PyObject* c = nullptr) const {
        std::array<PyObject*, 4> args{self, a, b, c};
        std::size_t count = a ? 3 : 0;
        if (self != nullptr) {
            return Ref::steal(PyObject_Vectorcall(callable.get(), args.data(), count + 1, nullptr));
        }
        return Ref::steal(
            PyObject_Vectorcall(callable.get(), args.data() + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
};

SpecialMethod lookup_special(PyObject* manager, Name& name) {
    Ref found = class_lookup(Py_TYPE(manager), name);
    if (!found) {
        return {};
    }
    if (PyType_HasFeature(Py_TYPE(found.get()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        return {std::move(found), manager};
    }
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    if (get == nullptr) {
        return {std::move(found)};
    }
    return {Ref::steal(get(found.get(), manager, reinterpret_cast<PyObject*>(Py_TYPE(manager))))};
}

// with manager as f: self.skin = f.read()
// __exit__ runs on both paths and may suppress the body's exception; an
// exception that __exit__ raises while the body's is handled gets it as context.
int read_skin(PyObject* self, PyObject* manager) {
    SpecialMethod enter = lookup_special(manager, names::dunder_enter);
    if (!enter.callable) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return -1;
    }
    SpecialMethod exit = lookup_special(manager, names::dunder_exit);
    if (!exit.callable) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return -1;
    }
    Ref f = enter();
    if (!f) {
        return -1;
    }
    Ref text = call_method(f, names::read);
    PyObject* skin = names::skin.get();
    if (text && skin && PyObject_SetAttr(self, skin, text.get()) == 0) {
        return exit(Py_None, Py_None, Py_None) ? 0 : -1;
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref traceback = Ref::steal(PyException_GetTraceback(raised.get()));
    Ref handled = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(raised.get());
    Ref result = exit(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get(),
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

int load_skin(PyObject* self) {
    Ref path = skin_file(self);
    Ref file = path ? call(global(names::open), path.get(), names::r.get()) : Ref();
    return file ? read_skin(self, file.get()) : -1;
}

// ---- Labels, rows, keys and action maps ------------------------------------------

constexpr std::array default_keys = {"1", "2", "3",   "4",     "5",      "6",    "7",   "8",
                                     "9", "0", "red", "green", "yellow", "blue", "text"};
constexpr std::array contexts = {"WizardActions", "InputActions", "ColorActions"};

struct Action {
    Name& name;
    Name& method;
};
Action main_actions[] = {
    {names::ok, names::go},
    {names::digit_1, names::keyNumberGlobal},
    {names::digit_2, names::keyNumberGlobal},
    {names::digit_3, names::keyNumberGlobal},
    {names::digit_4, names::keyNumberGlobal},
    {names::digit_5, names::keyNumberGlobal},
    {names::digit_6, names::keyNumberGlobal},
    {names::digit_7, names::keyNumberGlobal},
    {names::digit_8, names::keyNumberGlobal},
    {names::digit_9, names::keyNumberGlobal},
    {names::digit_0, names::keyNumberGlobal},
    {names::red, names::keyRed},
    {names::green, names::keyGreen},
    {names::yellow, names::keyYellow},
    {names::blue, names::keyBlue},
    {names::text, names::keyText},
    {names::up, names::up},
    {names::down, names::down},
    {names::left, names::left},
    {names::right, names::right},
};
Action cancel_actions[] = {{names::back, names::cancel}};

// A tuple of interned strings, made on first use and kept for the life of the
// process (like Name); NULL with an exception set when making it fails.
template <std::size_t N>
PyObject* static_tuple(PyObject*& cache, const std::array<const char*, N>& texts) {
    if (cache == nullptr) {
        Ref tuple = Ref::steal(PyTuple_New(N));
        for (std::size_t i = 0; tuple && i < N; ++i) {
            PyObject* text = PyUnicode_InternFromString(texts[i]);
            if (text == nullptr) {
                return nullptr;
            }
            PyTuple_SET_ITEM(tuple.get(), i, text);
        }
        cache = tuple.release();
    }
    return cache;
}

PyObject* default_key_table() {
    static PyObject* cache = nullptr;
    return static_tuple(cache, default_keys);
}
PyObject* context_names() {
    static PyObject* cache = nullptr;
    return static_tuple(cache, contexts);
}
PyObject* row_keywords() {
    static PyObject* cache = nullptr;
    return static_tuple(cache, std::array{"key", "text"});
}
PyObject* widget_keywords() {
    static PyObject* cache = nullptr;
    return static_tuple(cache, std::array{"list", "selection"});
}

int set_attr(PyObject* obj, Name& name, const Ref& value) {
    PyObject* n = name.get();
    return n && value ? PyObject_SetAttr(obj, n, value.get()) : -1;
}

// self[key] = value
int set_item(PyObject* obj, Name& key, const Ref& value) {
    PyObject* k = key.get();
    return k && value ? PyObject_SetItem(obj, k, value.get()) : -1;
}

// callable(**{names[0]: value1, names[1]: value2})
Ref call_with_keywords(const Ref& callable, PyObject* names, PyObject* value1, PyObject* value2) {
    if (!callable || !names || !value1 || !value2) {
        return {};
    }
    std::array<PyObject*, 2> values{value1, value2};
    return Ref::steal(PyObject_Vectorcall(callable.get(), values.data(), 0, names));
}

// A new list: the strings of `names` (a tuple, or NULL for none), then `padding` times "".
Ref string_list(PyObject* names, Py_ssize_t padding) {
    Py_ssize_t count = names ? PyTuple_GET_SIZE(names) : 0;
    PyObject* blank = names::empty.get();
    Ref list = blank ? Ref::steal(PyList_New(count + padding)) : Ref();
    for (Py_ssize_t i = 0; list && i < count + padding; ++i) {
        PyList_SET_ITEM(list.get(), i, Py_NewRef(i < count ? PyTuple_GET_ITEM(names, i) : blank));
    }
    return list;
}

// The label's text. The empty prompt stays empty: gettext translates "" to
// its catalog header, which a translated UI would otherwise show as the prompt.
Ref prompt_text(PyObject* text) {
    if (PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) == 0) {
        return Ref::borrow(text);
    }
    return call(global(names::underscore), text);
}

// The key name of every position, padded with "" to cover the entries.
Ref key_names(PyObject* list, PyObject* keys) {
    Py_ssize_t count = PyObject_Length(list);
    if (count < 0) {
        return {};
    }
    if (keys == Py_None) {
        PyObject* table = default_key_table();
        return table ? string_list(table, count - 10 > 0 ? count - 10 : 0) : Ref();
    }
    Py_ssize_t given = PyObject_Length(keys);
    if (given < 0) {
        return {};
    }
    Ref padding = string_list(nullptr, count - given > 0 ? count - given : 0);
    return padding ? Ref::steal(PyNumber_Add(keys, padding.get())) : Ref();
}

// The loop body for entry `x` at position `pos` of `list`.
int add_row(PyObject* self, PyObject* list, PyObject* x, Py_ssize_t pos) {
    // strpos = str(self.__keys[pos])
    Ref key = item(screen_attr(self, ScreenAttr::keys), pos);
    Ref strpos = key ? Ref::steal(PyObject_Str(key.get())) : Ref();
    if (!strpos) {
        return -1;
    }
    // self.list.append(ChoiceEntryComponent(key=strpos, text=x)). The append of
    // an exact list is list.append itself: no subclass or instance can change it.
    Ref rows = screen_attr(self, ScreenAttr::list);
    bool plain_list = rows && PyList_CheckExact(rows.get());
    Ref append = rows && !plain_list ? attr(rows, names::append) : Ref();
    Ref component = plain_list || append ? global(names::ChoiceEntryComponent) : Ref();
    Ref row = call_with_keywords(component, row_keywords(), strpos.get(), x);
    if (!row || (plain_list ? PyList_Append(rows.get(), row.get()) < 0 : !call(append, row.get()))) {
        return -1;
    }
    // if self.__keys[pos] != "":
    bool keys_remembered = false;
    Ref all_keys = screen_attr(self, ScreenAttr::keys, &keys_remembered);
    bool plain_keys = all_keys && (PyList_CheckExact(all_keys.get()) || PyTuple_CheckExact(all_keys.get()));
    key = item(all_keys, pos);
    all_keys = Ref();  // held by the screen's __dict__ when remembered
    int named = key ? differs(key.get(), names::empty.get()) : -1;
    if (named <= 0) {
        return named;
    }
    // self.keymap[self.__keys[pos]] = list[pos]
    Ref entry = item(list, pos);
    bool keymap_remembered = false;
    Ref keymap = entry ? screen_attr(self, ScreenAttr::keymap, &keymap_remembered) : Ref();
    // When both reads came from memory, the names an exact list or tuple, the
    // key an exact str and the entries an exact list or tuple, no Python code
    // has run since the key was read: reading it again would give the same key
    // and run nothing either.
    bool unchanged = keys_remembered && plain_keys && keymap_remembered && PyUnicode_CheckExact(key.get()) &&
                     (PyList_CheckExact(list) || PyTuple_CheckExact(list));
    if (!unchanged) {
        key = keymap ? item(screen_attr(self, ScreenAttr::keys), pos) : Ref();
    }
    if (!key || !keymap) {
        return -1;
    }
    // An exact dict's item assignment is PyDict_SetItem's: nothing can change it.
    return PyDict_CheckExact(keymap.get()) ? PyDict_SetItem(keymap.get(), key.get(), entry.get())
                                           : PyObject_SetItem(keymap.get(), key.get(), entry.get());
}

// self.list, self.__keys, self.keymap and one row per entry.
int build_rows(PyObject* self, PyObject* list, PyObject* keys) {
    if (set_attr(self, names::list, Ref::steal(PyList_New(0))) < 0 ||
        set_attr(self, names::mangled_keys, key_names(list, keys)) < 0 ||
        set_attr(self, names::keymap, Ref::steal(PyDict_New())) < 0) {
        return -1;
    }
    Ref entries = Ref::steal(PyObject_GetIter(list));
    if (!entries) {
        return -1;
    }
    Py_ssize_t pos = 0;
    while (Ref x = Ref::steal(PyIter_Next(entries.get()))) {
        if (add_row(self, list, x.get(), pos) < 0) {
            return -1;
        }
        ++pos;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// The action names in order, each with None, made on first use and kept for
// the life of the process; NULL with an exception set when making it fails.
PyObject* binding_keys(PyObject*& cache, const Action* actions, std::size_t count) {
    if (cache == nullptr) {
        Ref keys = Ref::steal(PyDict_New());
        for (std::size_t i = 0; keys && i < count; ++i) {
            PyObject* name = actions[i].name.get();
            if (name == nullptr || PyDict_SetItem(keys.get(), name, Py_None) < 0) {
                return nullptr;
            }
        }
        cache = keys.release();
    }
    return cache;
}

// NumberActionMap([contexts], {action: self.<method>, ...}, -1). The bindings
// start as a copy of the names with None: a table already sized for all of
// them, as the literal builds it, where each handler replaces its None in
// place instead of growing the table entry by entry.
Ref action_map(PyObject* self, PyObject*& keys, Action* actions, std::size_t count) {
    Ref map_class = global(names::NumberActionMap);
    PyObject* names = map_class ? context_names() : nullptr;
    Ref context_list = names ? string_list(names, 0) : Ref();
    PyObject* template_keys = context_list ? binding_keys(keys, actions, count) : nullptr;
    Ref bindings = template_keys ? Ref::steal(PyDict_Copy(template_keys)) : Ref();
    for (std::size_t i = 0; bindings && i < count; ++i) {
        Ref handler = attr(self, actions[i].method);
        if (!handler || PyDict_SetItem(bindings.get(), actions[i].name.get(), handler.get()) < 0) {
            return {};
        }
    }
    Ref priority = Ref::steal(PyLong_FromLong(-1));
    return bindings && priority ? call(map_class, context_list.get(), bindings.get(), priority.get()) : Ref();
}

int construct(PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* session = args[1];
    PyObject* list = args[2];
    PyObject* keys = args[3];
    PyObject* selection = args[4];
    PyObject* text = args[5];

    if (!call(attr(global(names::Screen), names::dunder_init), self, session) ||
        set_attr(self, names::skinName, Ref::borrow(names::SonaroChoiceBox.get())) < 0 || load_skin(self) < 0) {
        return -1;
    }
    Ref label = global(names::Label);
    Ref prompt = label ? prompt_text(text) : Ref();
    if (set_item(self, names::text, call(label, prompt.get())) < 0 ||
        set_item(self, names::background, call(global(names::Label))) < 0) {
        return -1;
    }
    if (build_rows(self, list, keys) < 0) {
        return -1;
    }
    Ref choice_list = global(names::ChoiceList);
    Ref rows = choice_list ? screen_attr(self, ScreenAttr::list) : Ref();
    if (set_item(self, names::list, call_with_keywords(choice_list, widget_keywords(), rows.get(), selection)) < 0) {
        return -1;
    }
    static PyObject* main_keys = nullptr;
    static PyObject* cancel_keys = nullptr;
    if (set_item(self, names::actions, action_map(self, main_keys, main_actions, std::size(main_actions))) < 0 ||
        set_item(self, names::cancelaction, action_map(self, cancel_keys, cancel_actions, std::size(cancel_actions))) <
            0) {
        return -1;
    }
    return 0;
}

}  // namespace

PyObject* choicebox_init(PyObject* const* args) { return construct(args) < 0 ? nullptr : none(); }

}  // namespace sonaro
