"""Fitting the window to the prompt and up to 15 rows, centred on the desktop."""

import builtins
import unittest

import boxes
import enigma
import hostlog
from boxes import module, open_box


def geometry():
    """The move and resize calls made, in order, as (call, widget, x or width, y or height)."""
    return [call for call in hostlog.calls if call[0] in ("move", "resize")]


def open_sized_box(rows, prompt, reported=(300, 40), itemheight=30):
    box = open_box([("row %d" % n,) for n in range(rows)], text="prompt")
    box["text"].text = prompt
    box["text"].reported_size = reported
    box["list"].item_height = itemheight
    return box


def layout(label, list_position, list_size, window_size, window_position):
    """The calls of one layout in their fixed order; label is None when untouched."""
    calls = []
    if label:
        calls += [("resize", "label", *label), ("move", "label", 10, 10)]
    calls += [("move", "list", *list_position), ("resize", "list", *list_size),
              ("resize", "window", *window_size), ("move", "window", *window_position)]
    return calls


class AutoResizeTest(unittest.TestCase):
    def setUp(self):
        boxes.reset_host()
        self.addCleanup(boxes.reset_host)

    def test_layouts_on_a_1280_by_720_desktop(self):
        cases = [
            # (what it checks, rows, prompt, reported size, row height, calls in order)
            ("no prompt", 6, "", None, 30, layout(None, (0, 0), (520, 180), (520, 180), (380, 270))),
            ("prompt in a band", 6, "p", (300, 40), 30,
             layout((520, 70), (0, 70), (520, 180), (520, 250), (380, 235))),
            ("a tall prompt is exchanged", 6, "p", (50, 200), 30,
             layout((520, 90), (0, 90), (520, 180), (520, 270), (380, 225))),
            ("a wide prompt widens the window", 6, "p", (700, 40), 30,
             layout((700, 70), (0, 70), (700, 180), (700, 250), (290, 235))),
            ("no rows and no prompt", 0, "", None, 30, layout(None, (0, 0), (520, 0), (520, 0), (380, 360))),
            ("16 rows get room for 15", 16, "", None, 30,
             layout(None, (0, 0), (520, 450), (520, 450), (380, 135))),
            ("exactly 15 rows get room for 15", 15, "", None, 30,
             layout(None, (0, 0), (520, 450), (520, 450), (380, 135))),
            ("a prompt of width 520 keeps 520", 6, "p", (520, 40), 30,
             layout((520, 70), (0, 70), (520, 180), (520, 250), (380, 235))),
            ("a prompt of width 521 keeps 521", 6, "p", (521, 40), 30,
             layout((521, 70), (0, 70), (521, 180), (521, 250), (379, 235))),
            ("a square prompt is not exchanged", 6, "p", (40, 40), 30,
             layout((520, 70), (0, 70), (520, 180), (520, 250), (380, 235))),
            ("exchanged and wider than 520, off the top", 6, "p", (515, 600), 30,
             layout((600, 555), (0, 555), (600, 180), (600, 735), (340, -8))),
            ("wider than the desktop: floor division", 6, "p", (1283, 40), 30,
             layout((1283, 70), (0, 70), (1283, 180), (1283, 250), (-2, 235))),
            ("a prompt and no rows", 0, "p", (300, 40), 30,
             layout((520, 70), (0, 70), (520, 0), (520, 70), (380, 325))),
            ("the row height comes from the list", 4, "", None, 45,
             layout(None, (0, 0), (520, 180), (520, 180), (380, 270))),
            ("further elements of the size are ignored", 6, "p", (300, 40, 999), 30,
             layout((520, 70), (0, 70), (520, 180), (520, 250), (380, 235))),
            ("a size given as a list", 6, "p", [300, 40], 30,
             layout((520, 70), (0, 70), (520, 180), (520, 250), (380, 235))),
        ]
        for what, rows, prompt, reported, itemheight, calls in cases:
            with self.subTest(what):
                box = open_sized_box(rows, prompt, reported, itemheight)
                self.assertIsNone(box.autoResize())
                self.assertEqual(geometry(), calls)

    def test_an_empty_prompt_leaves_the_label_as_it_was(self):
        box = open_sized_box(6, "p")
        box.autoResize()
        placed = (box["text"].instance.position, box["text"].instance.size)
        box["text"].text = ""
        box["text"].reported_size = (900, 900)
        box.autoResize()
        self.assertEqual((box["text"].instance.position, box["text"].instance.size), placed)
        self.assertEqual(hostlog.named("label.getSize"), [("label.getSize",)] * 1)

    def test_the_host_is_asked_in_a_fixed_order(self):
        box = open_sized_box(6, "p", (300, 40))
        box.autoResize()
        self.assertEqual(hostlog.calls, [
            ("getDesktop", 0), ("desktop.size",),
            ("getDesktop", 0), ("desktop.size",),
            ("getItemHeight",),
            ("label.getSize",),
            ("eSize", 520, 70), ("resize", "label", 520, 70),
            ("ePoint", 10, 10), ("move", "label", 10, 10),
            ("ePoint", 0, 70), ("move", "list", 0, 70),
            ("eSize", 520, 180), ("resize", "list", 520, 180),
            ("eSize", 520, 250), ("resize", "window", 520, 250),
            ("ePoint", 380, 235), ("move", "window", 380, 235),
        ])

    def test_the_window_call_is_found_before_its_position_is_worked_out(self):
        # self.instance.move(ePoint((desktop_w - wsizex) // 2, ...)): Python finds
        # the window's move first, then does the arithmetic, then makes the point.
        from Screens.Screen import Window

        class ObservedWindow(Window):
            def __getattribute__(self, name):
                if name in ("move", "resize"):
                    hostlog.record("look up", name)
                return super().__getattribute__(name)

        class Width(int):
            def __sub__(self, other):
                hostlog.record("desktop_w - wsizex")
                return int(self) - other

        enigma.desktop.width = Width(1280)
        box = open_sized_box(6, "")
        box.instance = ObservedWindow("window")
        box.autoResize()
        self.assertEqual(hostlog.calls[-7:], [
            ("look up", "resize"), ("eSize", 520, 180), ("resize", "window", 520, 180),
            ("look up", "move"), ("desktop_w - wsizex",), ("ePoint", 380, 270), ("move", "window", 380, 270),
        ])

    def test_every_call_reads_the_desktop_and_the_widgets_afresh(self):
        box = open_sized_box(6, "")
        box.autoResize()
        enigma.desktop.width, enigma.desktop.height = 1920, 1080
        box.list.extend([("more",)] * 2)
        box["list"].item_height = 40
        hostlog.clear()
        box.autoResize()
        self.assertEqual(geometry(), layout(None, (0, 0), (520, 320), (520, 320), (700, 380)))
        self.assertEqual(module.screenwidth, 1280)

    def test_the_names_are_looked_up_at_every_use(self):
        made = []

        def point(x, y):
            made.append(("point", x, y))
            return enigma.ePoint(x, y)

        def size(width, height):
            made.append(("size", width, height))
            return enigma.eSize(width, height)

        class Desktop(enigma.Desktop):
            width, height = 800, 600

        def desktop(number):
            return Desktop()

        cases = [
            # (what it checks, where the replacements are bound)
            ("module globals come first", module.__dict__),
            ("builtins when the module has none", builtins.__dict__),
        ]
        box = open_sized_box(2, "")
        for what, namespace in cases:
            with self.subTest(what):
                made.clear()
                saved = {name: module.__dict__.pop(name) for name in ("ePoint", "eSize", "getDesktop")}
                try:
                    namespace.update(ePoint=point, eSize=size, getDesktop=desktop)
                    box.autoResize()
                finally:
                    for name in saved:
                        namespace.pop(name, None)
                    module.__dict__.update(saved)
                self.assertEqual(made, [("point", 0, 0), ("size", 520, 60), ("size", 520, 60), ("point", 140, 270)])

    def test_a_missing_name_is_a_name_error(self):
        for name in ["getDesktop", "ePoint", "eSize"]:
            with self.subTest(name):
                box = open_sized_box(2, "")
                saved = module.__dict__.pop(name)
                try:
                    with self.assertRaises(NameError):
                        box.autoResize()
                finally:
                    module.__dict__[name] = saved

    def test_errors_reach_the_caller_and_keep_what_was_already_placed(self):
        failure = RuntimeError("host failed")

        def raising(*args):
            raise failure

        def window_without_resize(box):
            box.instance = enigma  # a module has no resize

        cases = [
            # (what it checks, prompt, change to the box, exception, calls made before it)
            ("getSize raises: no geometry", "p", lambda box: setattr(box["text"], "getSize", raising), failure, []),
            ("a size of one element: no geometry", "p", lambda box: setattr(box["text"], "reported_size", (5,)),
             IndexError, []),
            ("a size with no items: no geometry", "p", lambda box: setattr(box["text"], "reported_size", 5),
             TypeError, []),
            ("getItemHeight raises: no geometry", "", lambda box: setattr(box["list"], "getItemHeight", raising),
             failure, []),
            ("a label without text", "p", lambda box: delattr(box["text"], "text"), AttributeError, []),
            ("the list refuses to move", "", lambda box: setattr(box["list"].instance, "move", raising), failure, []),
            ("the window fails after the widgets are placed", "p", window_without_resize, AttributeError,
             layout((520, 70), (0, 70), (520, 60), (0, 0), (0, 0))[:4]),
        ]
        for what, prompt, change, expected, placed in cases:
            with self.subTest(what):
                box = open_sized_box(2, prompt)
                change(box)
                if isinstance(expected, BaseException):
                    with self.assertRaises(type(expected)) as raised:
                        box.autoResize()
                    self.assertIs(raised.exception, expected)
                else:
                    with self.assertRaises(expected):
                        box.autoResize()
                self.assertEqual(geometry(), placed)

    def test_a_desktop_that_fails_to_answer_reaches_the_caller(self):
        failure = OSError("no desktop")
        box = open_sized_box(2, "")
        saved = enigma.Desktop.size

        def size(desktop):
            raise failure

        enigma.Desktop.size = size
        try:
            with self.assertRaises(OSError) as raised:
                box.autoResize()
        finally:
            enigma.Desktop.size = saved
        self.assertIs(raised.exception, failure)
        self.assertEqual(geometry(), [])

    def test_thousands_of_resizes_keep_nothing(self):
        # Values outside the small-int cache, so that a reference kept on one shows.
        reported = (1300, 4000)
        enigma.desktop.width, enigma.desktop.height = 1920, 1080
        box = open_sized_box(20, "p", reported, itemheight=1000)
        empty = open_sized_box(3, "", itemheight=1000)
        watched = [box, box["text"], box["list"], box.instance, box["text"].instance, box["list"].instance,
                   empty, empty["list"], empty.instance, reported, reported[0], reported[1], box.list,
                   enigma.desktop.width, enigma.desktop.height, box["list"].item_height]

        def resize_both():
            box.autoResize()
            empty.autoResize()

        boxes.assert_nothing_kept(self, resize_both, watched)


if __name__ == "__main__":
    unittest.main()
