// As the constructor reads in Python:
//
//     actRes = "HD"
//     if screenwidth > 1280:
//         actRes = "FHD"
//     skinFile = SKINS + actRes.lower() + "/" + config.plugins.Sonaro.ActSkin.value + "/" + self.skinName + ".xml"
//     if not fileExists(skinFile):
//         skinFile = SKINS + actRes.lower() + "/Kelo_" + actRes + "/" + self.skinName + ".xml"
//     with open(skinFile, "r") as f:
//         self.skin = f.read()
//
// The fallback is opened without a test: a missing fallback is open's error.
#include "skin_loading.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <span>

#include "host_calls.hpp"
#include "host_names.hpp"
#include "with_statement.hpp"

namespace sonaro {
namespace {

StaticName screenwidth_name("screenwidth");
StaticName hd("HD");
StaticName fhd("FHD");
StaticName lower_name("lower");
StaticName skins_dir("/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/");
StaticName slash("/");
StaticName kelo_prefix("/Kelo_");
StaticName xml_suffix(".xml");
StaticName config_name("config");
StaticName plugins_name("plugins");
StaticName sonaro_name("Sonaro");
StaticName act_skin_name("ActSkin");
StaticName value_name("value");
StaticName file_exists_name("fileExists");
StaticName open_name("open");
StaticName read_mode("r");
StaticName read_name("read");
StaticName skin_attr("skin");
StaticName skin_name_attr("skinName");

Ref global(StaticName& name) { return lookup_global(name); }

bool all_exact_str(std::span<PyObject* const> parts) {
    return std::all_of(parts.begin(), parts.end(), [](PyObject* part) { return part && PyUnicode_CheckExact(part); });
}

// The characters of the exact str parts, one after another, made at once.
Ref joined(std::span<PyObject* const> parts) {
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    for (PyObject* part : parts) {
        if (PyUnicode_GET_LENGTH(part) > PY_SSIZE_T_MAX - length) {
            PyErr_SetString(PyExc_OverflowError, "strings are too large to concat");  // as str's + says
            return {};
        }
        length += PyUnicode_GET_LENGTH(part);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(part));
    }
    Ref result = Ref::steal(PyUnicode_New(length, widest));
    if (!result) {
        return {};
    }
    int kind = PyUnicode_KIND(result.get());
    char* data = static_cast<char*>(PyUnicode_DATA(result.get()));
    Py_ssize_t at = 0;
    for (PyObject* part : parts) {
        Py_ssize_t count = PyUnicode_GET_LENGTH(part);
        if (PyUnicode_KIND(part) == kind) {  // the common case: copied as they are
            std::memcpy(data + at * kind, PyUnicode_DATA(part), static_cast<std::size_t>(count) * kind);
        } else if (PyUnicode_CopyCharacters(result.get(), at, part, 0, count) < 0) {
            return {};
        }
        at += count;
    }
    return result;
}

// parts[0] + parts[1] + ..., added left to right by the interpreter's `+`.
// When every part is an exact str, no part can take the `+` over and none can
// fail, so the sum is the parts' characters in order, made in one step.
Ref sum(std::span<PyObject* const> parts) {
    if (std::find(parts.begin(), parts.end(), nullptr) != parts.end()) {
        return {};
    }
    if (all_exact_str(parts)) {
        return joined(parts);
    }
    Ref total = Ref::borrow(*parts.begin());
    for (auto part = parts.begin() + 1; total && part != parts.end(); ++part) {
        total = Ref::steal(PyNumber_Add(total.get(), *part));
    }
    return total;
}
Ref sum(std::initializer_list<PyObject*> parts) { return sum(std::span(parts.begin(), parts.end())); }

// SKINS + folder + separator + middle + "/" + self.skinName + ".xml", with
// self.skinName read after the additions before it, as the interpreter reads it.
// When those additions are all of exact str they have no effect to order, and
// the whole path is made at once.
Ref skin_path(PyObject* self, const Ref& folder, PyObject* separator, const Ref& middle) {
    std::array<PyObject*, 7> parts{skins_dir.get(), folder.get(), separator, middle.get(), slash.get(), nullptr,
                                   xml_suffix.get()};
    auto head = std::span(parts).first(5);
    if (!all_exact_str(head)) {
        Ref start = sum(head);
        return start ? sum({start.get(), attr(self, skin_name_attr).get(), xml_suffix.get()}) : Ref();
    }
    Ref name = attr(self, skin_name_attr);
    parts[5] = name.get();
    return sum(parts);
}

// Steps 3 to 5: the skin file for this resolution and the active skin, or the
// resolution's fallback when fileExists says the first is missing.
Ref skin_file(PyObject* self) {
    static PyObject* limit = nullptr;  // 1280, kept for the life of the process
    if (limit == nullptr) {
        limit = PyLong_FromLong(1280);
    }
    Ref width = global(screenwidth_name);
    if (!width || !limit) {
        return {};
    }
    int wide = PyObject_RichCompareBool(width.get(), limit, Py_GT);
    if (wide < 0) {
        return {};
    }
    Ref resolution = Ref::borrow(wide ? fhd.get() : hd.get());
    Ref folder = call_method(resolution, lower_name);
    Ref active = attr(attr(attr(attr(global(config_name), plugins_name), sonaro_name), act_skin_name), value_name);
    Ref path = skin_path(self, folder, slash.get(), active);
    Ref exists = call(global(file_exists_name), path.get());
    int found = exists ? PyObject_IsTrue(exists.get()) : -1;
    if (found != 0) {
        return found > 0 ? std::move(path) : Ref();
    }
    folder = call_method(resolution, lower_name);
    return skin_path(self, folder, kelo_prefix.get(), resolution);
}

// Step 6: self.skin = the whole text of the file, read inside `with open(...)`.
int read_skin(PyObject* self, PyObject* path) {
    Ref file = call(global(open_name), path, read_mode.get());
    if (!file) {
        return -1;
    }
    return with_statement(file.get(), [self](PyObject* f) {
        Ref text = call_method(f, read_name);
        PyObject* name = skin_attr.get();
        return text && name ? PyObject_SetAttr(self, name, text.get()) : -1;
    });
}

}  // namespace

int load_skin(PyObject* self) {
    Ref path = skin_file(self);
    return path ? read_skin(self, path.get()) : -1;
}

}  // namespace sonaro
