// The constructor, as it would read in Python:
//
//     def __init__(self, session, list=None, keys=None, selection=0, text=""):
//         Screen.__init__(self, session)
//         self.skinName = "SonaroChoiceBox"
//         ...                                                   # the skin: skin_loading.cpp
//         self["text"] = Label(_(text) if text != "" else "")   # see prompt_text()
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
// Every global name is looked up when its step runs, so a changed host name or
// setting takes effect; methods are looked up on self, so a subclass's override
// is what the action maps hold.
#include <array>
#include <iterator>

#include "host_calls.hpp"
#include "host_names.hpp"
#include "screen_methods.hpp"
#include "skin_loading.hpp"

namespace sonaro {
namespace {

StaticName screen_name("Screen");
StaticName init_name("__init__");
StaticName skin_name_attr("skinName");
StaticName skin_name_value("SonaroChoiceBox");
StaticName label_name("Label");
StaticName translate_name("_");
StaticName text_key("text");
StaticName background_key("background");
StaticName list_attr("list");
StaticName keys_attr("_ChoiceBox__keys");
StaticName keymap_attr("keymap");
StaticName empty("");
StaticName entry_component_name("ChoiceEntryComponent");
StaticName choice_list_name("ChoiceList");
StaticName list_key("list");
StaticName action_map_name("NumberActionMap");
StaticName actions_key("actions");
StaticName cancelaction_key("cancelaction");

constexpr std::array default_keys = {"1", "2", "3",   "4",     "5",      "6",    "7",   "8",
                                     "9", "0", "red", "green", "yellow", "blue", "text"};
constexpr std::array contexts = {"WizardActions", "InputActions", "ColorActions"};

StaticName go("go");
StaticName key_number_global("keyNumberGlobal");
StaticName key_red("keyRed");
StaticName key_green("keyGreen");
StaticName key_yellow("keyYellow");
StaticName key_blue("keyBlue");
StaticName key_text("keyText");
StaticName up("up");
StaticName down("down");
StaticName left("left");
StaticName right("right");
StaticName cancel("cancel");

struct Action {
    StaticName name;
    StaticName& method;
};
Action main_actions[] = {
    {StaticName("ok"), go},
    {StaticName("1"), key_number_global},
    {StaticName("2"), key_number_global},
    {StaticName("3"), key_number_global},
    {StaticName("4"), key_number_global},
    {StaticName("5"), key_number_global},
    {StaticName("6"), key_number_global},
    {StaticName("7"), key_number_global},
    {StaticName("8"), key_number_global},
    {StaticName("9"), key_number_global},
    {StaticName("0"), key_number_global},
    {StaticName("red"), key_red},
    {StaticName("green"), key_green},
    {StaticName("yellow"), key_yellow},
    {StaticName("blue"), key_blue},
    {StaticName("text"), key_text},
    {StaticName("up"), up},
    {StaticName("down"), down},
    {StaticName("left"), left},
    {StaticName("right"), right},
};
Action cancel_actions[] = {{StaticName("back"), cancel}};

// A tuple of interned strings, made on first use and kept for the life of the
// process (like StaticName); NULL with an exception set when making it fails.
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

Ref global(StaticName& name) { return lookup_global(name); }

int set_attr(PyObject* obj, StaticName& name, PyObject* value) {
    PyObject* n = name.get();
    return n && value ? PyObject_SetAttr(obj, n, value) : -1;
}

// self[key] = value
int set_item(PyObject* obj, StaticName& key, const Ref& value) {
    PyObject* k = key.get();
    return k && value ? PyObject_SetItem(obj, k, value.get()) : -1;
}

// a + b, the interpreter's `+` (str concatenation, or its TypeError).
Ref add(const Ref& a, const Ref& b) {
    return a && b ? Ref::steal(PyNumber_Add(a.get(), b.get())) : Ref();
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
    PyObject* blank = empty.get();
    Ref list = blank ? Ref::steal(PyList_New(count + padding)) : Ref();
    for (Py_ssize_t i = 0; list && i < count + padding; ++i) {
        PyList_SET_ITEM(list.get(), i, Py_NewRef(i < count ? PyTuple_GET_ITEM(names, i) : blank));
    }
    return list;
}

// Step 7's label text. The empty prompt stays empty: gettext translates "" to
// its catalog header, which a translated UI would otherwise show as the prompt.
Ref prompt_text(PyObject* text) {
    if (PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) == 0) {
        return Ref::borrow(text);
    }
    return call(global(translate_name), text);
}

// Step 10: the key name of every position, padded with "" to cover the entries.
Ref key_names(PyObject* list, PyObject* keys) {
    Py_ssize_t count = PyObject_Length(list);
    if (count < 0) {
        return {};
    }
    if (keys == Py_None) {
        Py_ssize_t padding = count - 10 > 0 ? count - 10 : 0;
        PyObject* table = default_key_table();
        return table ? string_list(table, padding) : Ref();
    }
    Py_ssize_t given = PyObject_Length(keys);
    if (given < 0) {
        return {};
    }
    Ref padding = string_list(nullptr, count - given > 0 ? count - given : 0);
    return add(Ref::borrow(keys), padding);
}

// str(obj); an exact str is its own str.
Ref str_of(const Ref& obj) {
    if (obj && PyUnicode_CheckExact(obj.get())) {
        return Ref::borrow(obj.get());
    }
    return obj ? Ref::steal(PyObject_Str(obj.get())) : Ref();
}

// What step 12 fills: the rows `self.list`, the key table `self.__keys`, and
// `self.keymap`. The constructor has just stored these very objects on self, so
// they are used directly rather than read back from self for every entry.
struct RowTarget {
    PyObject* rows;    // a new list
    PyObject* keys;    // indexable by position
    PyObject* keymap;  // a new dict
};

// key != "": 1, 0, or -1 with an exception set. An exact str differs from ""
// exactly when it has characters; anything else is compared by the interpreter.
int non_blank(PyObject* key) {
    if (PyUnicode_CheckExact(key)) {
        return PyUnicode_GET_LENGTH(key) != 0;
    }
    Ref differs = Ref::steal(PyObject_RichCompare(key, empty.get(), Py_NE));
    return differs ? PyObject_IsTrue(differs.get()) : -1;
}

// Step 12, once for entry `x` at position `pos` of `list`.
int add_row(const RowTarget& target, PyObject* list, PyObject* x, Py_ssize_t pos) {
    Ref key = item(target.keys, pos);
    Ref strpos = str_of(key);
    if (!strpos) {
        return -1;
    }
    Ref row = call_with_keywords(global(entry_component_name), row_keywords(), strpos.get(), x);
    if (!row || PyList_Append(target.rows, row.get()) < 0) {
        return -1;
    }
    int named = non_blank(key.get());
    if (named <= 0) {
        return named;
    }
    Ref entry = item(list, pos);
    return entry ? PyDict_SetItem(target.keymap, key.get(), entry.get()) : -1;
}

// Steps 9 to 12: self.list, self.__keys, self.keymap and one row per entry.
int build_rows(PyObject* self, PyObject* list, PyObject* keys) {
    Ref rows = Ref::steal(PyList_New(0));
    if (!rows || set_attr(self, list_attr, rows.get()) < 0) {
        return -1;
    }
    Ref names = key_names(list, keys);
    if (!names || set_attr(self, keys_attr, names.get()) < 0) {
        return -1;
    }
    Ref keymap = Ref::steal(PyDict_New());
    if (!keymap || set_attr(self, keymap_attr, keymap.get()) < 0) {
        return -1;
    }
    Ref entries = Ref::steal(PyObject_GetIter(list));
    if (!entries) {
        return -1;
    }
    RowTarget target{rows.get(), names.get(), keymap.get()};
    Py_ssize_t pos = 0;
    while (Ref x = Ref::steal(PyIter_Next(entries.get()))) {
        if (add_row(target, list, x.get(), pos) < 0) {
            return -1;
        }
        ++pos;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// NumberActionMap([contexts], {action: self.<method>, ...}, -1)
Ref action_map(PyObject* self, Action* actions, std::size_t count) {
    Ref map_class = global(action_map_name);
    PyObject* names = map_class ? context_names() : nullptr;
    Ref context_list = names ? string_list(names, 0) : Ref();
    Ref bindings = context_list ? Ref::steal(PyDict_New()) : Ref();
    for (std::size_t i = 0; bindings && i < count; ++i) {
        PyObject* name = actions[i].name.get();
        Ref handler = name ? attr(self, actions[i].method) : Ref();
        if (!handler || PyDict_SetItem(bindings.get(), name, handler.get()) < 0) {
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

    if (!call(attr(global(screen_name), init_name), self, session) ||
        set_attr(self, skin_name_attr, skin_name_value.get()) < 0) {
        return -1;
    }
    if (load_skin(self) < 0) {
        return -1;
    }
    Ref label = global(label_name);
    Ref prompt = label ? prompt_text(text) : Ref();
    if (set_item(self, text_key, call(label, prompt.get())) < 0 ||
        set_item(self, background_key, call(global(label_name))) < 0) {
        return -1;
    }
    if (build_rows(self, list, keys) < 0) {
        return -1;
    }
    Ref choice_list = global(choice_list_name);
    Ref rows = choice_list ? attr(self, list_attr) : Ref();
    if (set_item(self, list_key, call_with_keywords(choice_list, widget_keywords(), rows.get(), selection)) < 0) {
        return -1;
    }
    if (set_item(self, actions_key, action_map(self, main_actions, std::size(main_actions))) < 0 ||
        set_item(self, cancelaction_key, action_map(self, cancel_actions, std::size(cancel_actions))) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace

PyObject* choicebox_init(PyObject* const* args) { return construct(args) < 0 ? nullptr : none(); }

}  // namespace sonaro
