"""A change made between two calls is seen by the second call.

The module remembers what the host's long-lived objects, classes and its own
namespace held at its last lookups, so each case here makes one call first,
then the change, then calls again.
"""

import unittest

import boxes
import hostlog
from boxes import ChoiceBox, cursor, module, open_box
from Screens.Screen import Screen, Window

ENTRY = ("entry 1",)
SCREEN_CLOSE = Screen.close


class LaterChangesTest(unittest.TestCase):
    def setUp(self):
        boxes.reset_host()

    def test_a_key_press_follows_classes_and_the_screen_changed_since_the_last_press(self):
        seen = []

        def record_in(where):
            return lambda *args: seen.append((where,) + args[-1:])

        def screen_close(screen, *retval):
            seen.append(("Screen.close",) + retval)

        def routing_getattribute(screen, name):
            if name == "goEntry":
                return record_in("__getattribute__")
            return ChoiceBox.__getattribute__(screen, name)

        def replace_dict(box, cls, middle):
            box.__dict__ = dict(vars(box), goEntry=record_in("new __dict__"))

        def keymap_property(box, cls, middle):
            cls.keymap = property(lambda screen: {"1": ("from property",)})

        cases = [
            # (what it checks, change, its undoing, what the press does after the change)
            ("goEntry added to the class",
             lambda box, cls, middle: setattr(cls, "goEntry", record_in("class")),
             lambda box, cls, middle: delattr(cls, "goEntry"), [("class", ENTRY)], []),
            ("goKey added to a base class",
             lambda box, cls, middle: setattr(middle, "goKey", record_in("base")),
             lambda box, cls, middle: delattr(middle, "goKey"), [("base", "1")], []),
            ("close replaced on the host's Screen",
             lambda box, cls, middle: setattr(Screen, "close", screen_close),
             lambda box, cls, middle: setattr(Screen, "close", SCREEN_CLOSE),
             [("Screen.close", ENTRY)], []),
            ("goEntry set on the screen",
             lambda box, cls, middle: setattr(box, "goEntry", record_in("screen")),
             lambda box, cls, middle: delattr(box, "goEntry"), [("screen", ENTRY)], []),
            ("the screen's __dict__ replaced", replace_dict,
             lambda box, cls, middle: delattr(box, "goEntry"), [("new __dict__", ENTRY)], []),
            ("keymap rebound on the screen",
             lambda box, cls, middle: setattr(box, "keymap", {"1": ("rebound",)}),
             lambda box, cls, middle: setattr(box, "keymap", {"1": ENTRY}), [], [(("rebound",),)]),
            ("keymap made a property of the class", keymap_property,
             lambda box, cls, middle: delattr(cls, "keymap"), [], [(("from property",),)]),
            ("__getattribute__ given to the class",
             lambda box, cls, middle: setattr(cls, "__getattribute__", routing_getattribute),
             lambda box, cls, middle: delattr(cls, "__getattribute__"), [("__getattribute__", ENTRY)], []),
        ]
        for what, change, undo, steps, closed in cases:
            with self.subTest(what):
                middle = type("Middle", (ChoiceBox,), {})
                cls = type("Later", (middle,), {})
                box = open_box([ENTRY], cls=cls)
                box.keyNumberGlobal(1)
                self.assertEqual(box.closed_with, [(ENTRY,)])
                seen.clear()
                box.closed_with.clear()
                change(box, cls, middle)
                try:
                    box.keyNumberGlobal(1)
                finally:
                    undo(box, cls, middle)
                self.assertEqual((seen, box.closed_with), (steps, closed))
                box.closed_with.clear()
                box.keyNumberGlobal(1)
                self.assertEqual((seen, box.closed_with), (steps, [(ENTRY,)]))

    def test_a_move_follows_the_widget_changed_since_the_last_move(self):
        box = open_box([("A",), ("--",), ("--",), ("B",)])
        content = box["list"].l
        box.down()
        self.assertEqual(content.index, 3)
        content.getCurrentSelection = lambda: ("X",)  # no row is a separator now
        box.up()
        self.assertEqual(content.index, 2)
        del content.getCurrentSelection
        box.up()
        self.assertEqual(content.index, 0)

    def test_a_move_follows_rows_stored_by_code_the_interpreter_has_specialised(self):
        # Run often, the store becomes the interpreter's specialised store into
        # the widget's attribute values, past the generic path.
        def store_rows(widget, rows):
            widget.rows_seen = rows
            widget.list = rows

        rows = [("A",), ("B",), ("C",)]
        box = open_box(rows)
        moved = []
        for n in range(200):
            store_rows(box["list"], rows if n % 2 else [])
            start = cursor(box)
            box.down()
            moved.append(cursor(box) != start)
            if moved[-1]:
                box.up()
        self.assertEqual(moved, [n % 2 == 1 for n in range(200)])

    def test_a_move_follows_the_listbox_class_changed_since_the_last_move(self):
        # A native listbox has no __dict__: what its class holds is all there is.
        seen = []

        class Recorder:
            def __init__(self, name):
                self.name = name

            def __call__(self, *args):
                seen.append((self.name,) + args)

        class Plain(Recorder):
            pass

        def gain_get(listbox_class):
            Plain.__get__ = lambda recorder, obj, cls: lambda *args: seen.append(("bound", recorder.name) + args)

        def new_class(listbox):
            other = {"__slots__": (), "moveSelection": Recorder("other class")}
            listbox.__class__ = type("Other", (type(listbox),), other)

        cases = [
            # (what it checks, what the listbox's class first has, change, what the move calls after it)
            ("moveSelection replaced on the class", None,
             lambda listbox: setattr(type(listbox), "moveSelection", Recorder("second")), ("second", "moveDown")),
            ("the class of a class value gains __get__", Plain("plain"),
             lambda listbox: gain_get(type(listbox)), ("bound", "plain", "moveDown")),
            ("the listbox's __class__ replaced", None, new_class, ("other class", "moveDown")),
        ]
        for what, first, change, after in cases:
            with self.subTest(what):
                body = {"__slots__": (), "moveUp": "moveUp", "moveDown": "moveDown",
                        "moveSelection": first or (lambda listbox, direction: seen.append(("first", direction)))}
                listbox = type("SlotListbox", (), body)()
                box = open_box([("A",), ("B",)])
                box["list"].instance = listbox
                box.down()
                box.down()
                change(listbox)
                seen.clear()
                box.down()
                self.assertEqual(seen, [after])

    def test_a_move_follows_how_the_screen_finds_its_widgets_since_the_last_move(self):
        # self["list"] is answered as dict's __getitem__ answers it only while
        # the screen's class leaves __getitem__ to dict.
        rows = [("A",), ("--",), ("--",), ("B",)]
        other = open_box(rows)["list"]

        def give_class(cls, name, value):
            setattr(cls, name, value)
            return lambda: delattr(cls, name)

        def missing_list(box, cls):
            widget = dict.pop(box, "list")
            undo = give_class(cls, "__missing__", lambda screen, key: other if key == "list" else None)
            return lambda: (undo(), dict.__setitem__(box, "list", widget))

        cases = [
            # (what it checks, change returning its undoing, which widget moves)
            ("__getitem__ given to the class",
             lambda box, cls: give_class(cls, "__getitem__", lambda screen, key: other), "other"),
            ("__getitem__ given to the host's Screen",
             lambda box, cls: give_class(Screen, "__getitem__", lambda screen, key: other), "other"),
            ("__getitem__ given back to dict's", lambda box, cls: give_class(cls, "__getitem__", dict.__getitem__),
             "own"),
            ("the widget gone, __missing__ on the class", missing_list, "other"),
        ]
        for what, change, moved in cases:
            with self.subTest(what):
                cls = type("Later", (ChoiceBox,), {})
                box = open_box(rows, cls=cls)
                own = box["list"]
                box.down()
                own.l.index = other.l.index = 0
                undo = change(box, cls)
                try:
                    box.down()
                finally:
                    undo()
                self.assertEqual((cursor(box), other.l.index), (3, 0) if moved == "own" else (0, 3))
                own.l.index = other.l.index = 0
                box.down()
                self.assertEqual((cursor(box), other.l.index), (3, 0))

        box = open_box(rows)
        box.down()
        dict.pop(box, "list")
        with self.assertRaises(KeyError) as raised:
            box.down()
        self.assertEqual(raised.exception.args, ("list",))

    def test_a_resize_follows_names_and_widgets_changed_since_the_last_resize(self):
        made = []

        def size(width, height):
            made.append((width, height))
            return saved_size(width, height)

        box = open_box([("A",)], text="")
        box.autoResize()
        saved_size = module.eSize
        module.eSize = size
        box["list"].instance = Window("other list")
        try:
            hostlog.clear()
            box.autoResize()
        finally:
            module.eSize = saved_size
        self.assertEqual(made, [(520, 30), (520, 30)])
        self.assertEqual([call[:2] for call in hostlog.calls if call[0] in ("move", "resize")],
                         [("move", "other list"), ("resize", "other list"), ("resize", "window"), ("move", "window")])
        made.clear()
        box.autoResize()
        self.assertEqual(made, [])

    def test_an_ok_press_follows_a_content_object_changed_since_the_last_press(self):
        # A content object that keeps its attributes in a plain __dict__ of its
        # own (an Exception subclass does, at a fixed offset), as many native
        # host objects do: what it answers is remembered between presses.
        A, B = ("A",), ("B",)
        answer_b = property(lambda self: lambda: (B, ""))

        class Base(Exception):
            pass

        class Content(Base):
            pass

        class Other(Base):
            getCurrentSelection = answer_b

        def wear_out_version_tags(content):
            for n in range(1100):  # more changes than a class gets version tags for
                Content.changed = n
                content.getCurrentSelection()

        changes = [
            # (what it checks, the change; optionally what happens before the first press)
            ("the attribute replaced", lambda c: setattr(c, "getCurrentSelection", lambda: (B, ""))),
            ("the attribute deleted and set again", lambda c: (delattr(c, "getCurrentSelection"),
                                                               setattr(c, "getCurrentSelection", lambda: (B, "")))),
            ("the __dict__ cleared and filled again", lambda c: (vars(c).clear(),
                                                                 vars(c).update(getCurrentSelection=lambda: (B, "")))),
            ("the __dict__ replaced", lambda c: setattr(c, "__dict__", {"getCurrentSelection": lambda: (B, "")})),
            ("the class gets a property", lambda c: setattr(Content, "getCurrentSelection", answer_b)),
            ("a base class gets a property", lambda c: setattr(Base, "getCurrentSelection", answer_b)),
            ("the object's class changed", lambda c: setattr(c, "__class__", Other)),
            ("a class whose version tags ran out gets a property",
             lambda c: setattr(Content, "getCurrentSelection", answer_b), wear_out_version_tags),
        ]
        for what, change, *before in changes:
            with self.subTest(what):
                for cls in (Base, Content):
                    for name in ("getCurrentSelection", "changed"):
                        if name in vars(cls):
                            delattr(cls, name)
                box = open_box([A, B])
                content = Content()
                content.getCurrentSelection = lambda: (A, "")
                box["list"].l = content
                for prepare in before:
                    prepare(content)
                box.go()
                box.go()
                change(content)
                box.go()
                self.assertEqual(box.closed_with, [(A,), (A,), (B,)])

    def test_a_host_name_changed_since_the_last_call_is_used(self):
        # Host names are found in the module's namespace first, then the builtins.
        import builtins
        import enigma
        made = []

        def point_made_in(where):
            return lambda x, y: made.append(where) or enigma.ePoint(x, y)

        box = open_box([("A",)], text="")
        box.autoResize()
        saved = module.ePoint
        self.addCleanup(setattr, module, "ePoint", saved)
        self.addCleanup(vars(builtins).pop, "ePoint", None)
        cases = [
            # (what it checks, the change, where the points are made)
            ("replaced in the module", lambda: setattr(module, "ePoint", point_made_in("module")), "module"),
            ("deleted from the module: the builtin", lambda: (setattr(builtins, "ePoint", point_made_in("builtins")),
                                                              delattr(module, "ePoint")), "builtins"),
            ("the builtin replaced", lambda: setattr(builtins, "ePoint", point_made_in("new builtins")), "new builtins"),
            ("back in the module", lambda: setattr(module, "ePoint", saved), None),
        ]
        for what, change, where in cases:
            with self.subTest(what):
                box.autoResize()
                made.clear()
                change()
                box.autoResize()
                self.assertEqual(made, [where] * 2 if where else [])

if __name__ == "__main__":
    unittest.main()
