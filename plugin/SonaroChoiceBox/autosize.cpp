// Fitting the window to the prompt and up to 15 rows, centred on the desktop.
//
//     def autoResize(self):
//         desktop_w = getDesktop(0).size().width()
//         desktop_h = getDesktop(0).size().height()
//         count = len(self.list)
//         itemheight = self["list"].getItemHeight()
//         if count > 15:
//             count = 15
//         if not self["text"].text:
//             textsize = (520, 0)
//             listsize = (520, itemheight * count)
//             self["list"].instance.move(ePoint(0, 0))
//             self["list"].instance.resize(eSize(*listsize))
//         else:
//             textsize = self["text"].getSize()
//             if textsize[0] < textsize[1]:
//                 textsize = (textsize[1], textsize[0] + 10)
//             if textsize[0] > 520:
//                 textsize = (textsize[0], textsize[1] + itemheight)
//             else:
//                 textsize = (520, textsize[1] + itemheight)
//             listsize = (textsize[0], itemheight * count)
//             self["text"].instance.resize(eSize(*textsize))
//             self["text"].instance.move(ePoint(10, 10))
//             self["list"].instance.move(ePoint(0, textsize[1]))
//             self["list"].instance.resize(eSize(*listsize))
//         wsizex = textsize[0]
//         wsizey = textsize[1] + listsize[1]
//         wsize = (wsizex, wsizey)
//         self.instance.resize(eSize(*wsize))
//         self.instance.move(ePoint((desktop_w - wsizex) // 2, (desktop_h - wsizey) // 2))
//
// The arithmetic is the interpreter's own (number protocol), on whatever the
// host reports. Widgets and the names getDesktop, ePoint and eSize are looked up
// at each use, so the layout follows the host as it is at the moment of the call.
#include "host_calls.hpp"
#include "names.hpp"
#include "screen_methods.hpp"

namespace sonaro {
namespace {

constexpr long max_rows = 15;
constexpr long min_width = 520;
constexpr long exchanged_extra_height = 10;
constexpr long label_offset = 10;

// A pair of integers, in pixels.
struct Pair {
    Ref first;
    Ref second;
};

Ref integer(long value) { return Ref::steal(PyLong_FromLong(value)); }

}  // namespace

Ref desktop_dimension(DesktopDimension dimension) {
    Ref zero = integer(0);
    Ref desktop = zero ? call(global(names::getDesktop), zero.get()) : Ref();
    return host_call_method(host_call_method(desktop, names::size),
                            dimension == DesktopDimension::width ? names::width : names::height);
}

namespace {

// <widget>.instance.<how>(<maker>(first, second)), where the widget is
// self[key], or the screen itself when key is null. As Python evaluates the
// call, the method is found first, then the maker, then the pair is made
// (make_pair() does any arithmetic it needs), then the maker and the method run.
template <typename MakePair>
bool place(PyObject* self, Name* key, Name& how, Name& maker, MakePair&& make_pair) {
    Ref widget = key ? item(self, *key) : Ref::borrow(self);
    Ref method = host_attr(host_attr(widget, names::instance), how);
    Ref make = method ? global(maker) : Ref();
    if (!make) {
        return false;
    }
    Pair pair = make_pair();
    Ref value = call(make, pair.first.get(), pair.second.get());
    return static_cast<bool>(call(method, value.get()));
}

// The pair as it is, for place().
auto given(const Pair& pair) {
    return [&pair] { return Pair{Ref::borrow(pair.first.get()), Ref::borrow(pair.second.get())}; };
}
auto fixed(long first, long second) {
    return [first, second] { return Pair{integer(first), integer(second)}; };
}

// The prompt's band: getSize() of the label, width and height exchanged (plus
// 10) when it is taller than wide, at least 520 wide, one row taller.
bool text_band(PyObject* self, PyObject* itemheight, Pair& textsize) {
    Ref reported = host_call_method(item(self, names::text), names::getSize);
    Ref w = item(reported, 0);
    Ref h = item(reported, 1);
    if (!w || !h) {
        return false;
    }
    int taller = PyObject_RichCompareBool(w.get(), h.get(), Py_LT);
    if (taller < 0) {
        return false;
    }
    if (taller) {
        Ref extra = integer(exchanged_extra_height);
        Ref new_h = Ref::steal(extra ? PyNumber_Add(w.get(), extra.get()) : nullptr);
        if (!new_h) {
            return false;
        }
        w = std::move(h);
        h = std::move(new_h);
    }
    Ref minimum = integer(min_width);
    if (!minimum) {
        return false;
    }
    int wider = PyObject_RichCompareBool(w.get(), minimum.get(), Py_GT);
    if (wider < 0) {
        return false;
    }
    textsize.first = wider ? std::move(w) : std::move(minimum);
    textsize.second = Ref::steal(PyNumber_Add(h.get(), itemheight));
    return static_cast<bool>(textsize.second);
}

// (a - b) // 2
Ref centred(PyObject* a, PyObject* b) {
    Ref difference = Ref::steal(PyNumber_Subtract(a, b));
    Ref two = integer(2);
    return Ref::steal(difference && two ? PyNumber_FloorDivide(difference.get(), two.get()) : nullptr);
}

}  // namespace

PyObject* choicebox_autoResize(PyObject* const* args) {
    PyObject* self = args[0];

    Ref desktop_w = desktop_dimension(DesktopDimension::width);
    if (!desktop_w) {
        return nullptr;
    }
    Ref desktop_h = desktop_dimension(DesktopDimension::height);
    if (!desktop_h) {
        return nullptr;
    }
    Ref rows = host_attr(self, names::list);
    Py_ssize_t count = rows ? PyObject_Size(rows.get()) : -1;
    if (count < 0) {
        return nullptr;
    }
    Ref itemheight = host_call_method(item(self, names::list), names::getItemHeight);
    if (!itemheight) {
        return nullptr;
    }
    Ref shown_rows = integer(count > max_rows ? max_rows : static_cast<long>(count));
    Ref prompt = host_attr(item(self, names::text), names::text);
    int has_prompt = prompt ? PyObject_IsTrue(prompt.get()) : -1;
    if (!shown_rows || has_prompt < 0) {
        return nullptr;
    }

    Pair textsize;
    Pair listsize;
    if (!has_prompt) {
        textsize = {integer(min_width), integer(0)};
        listsize = {integer(min_width), Ref::steal(PyNumber_Multiply(itemheight.get(), shown_rows.get()))};
        if (!textsize.first || !textsize.second || !listsize.first || !listsize.second) {
            return nullptr;
        }
        if (!place(self, &names::list, names::move, names::ePoint, fixed(0, 0)) ||
            !place(self, &names::list, names::resize, names::eSize, given(listsize))) {
            return nullptr;
        }
    } else {
        if (!text_band(self, itemheight.get(), textsize)) {
            return nullptr;
        }
        listsize = {Ref::borrow(textsize.first.get()),
                    Ref::steal(PyNumber_Multiply(itemheight.get(), shown_rows.get()))};
        if (!listsize.second) {
            return nullptr;
        }
        if (!place(self, &names::text, names::resize, names::eSize, given(textsize)) ||
            !place(self, &names::text, names::move, names::ePoint, fixed(label_offset, label_offset)) ||
            !place(self, &names::list, names::move, names::ePoint,
                   [&textsize] { return Pair{integer(0), Ref::borrow(textsize.second.get())}; }) ||
            !place(self, &names::list, names::resize, names::eSize, given(listsize))) {
            return nullptr;
        }
    }

    Pair wsize = {Ref::borrow(textsize.first.get()),
                  Ref::steal(PyNumber_Add(textsize.second.get(), listsize.second.get()))};
    if (!wsize.second || !place(self, nullptr, names::resize, names::eSize, given(wsize))) {
        return nullptr;
    }
    auto position = [&] {
        Ref x = centred(desktop_w.get(), wsize.first.get());
        Ref y = x ? centred(desktop_h.get(), wsize.second.get()) : Ref();
        return Pair{std::move(x), std::move(y)};
    };
    if (!place(self, nullptr, names::move, names::ePoint, position)) {
        return nullptr;
    }
    return none();
}

}  // namespace sonaro
