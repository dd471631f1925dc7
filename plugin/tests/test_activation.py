"""Choosing an entry: OK, the number, coloured and text keys, and back."""

import unittest

import boxes
import hostlog
from boxes import ChoiceBox, open_box


class Called:
    """A callback entry's callable that remembers its arguments."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return "ignored"


class Text(str):
    """A string subclass: still a string to the callback test."""


class Other(str):
    """A string subclass whose str() is another text."""

    def __str__(self):
        return "7"


class WithStr:
    def __str__(self):
        return "blue"


class Unprintable:
    def __str__(self):
        raise ValueError("no string form")


def fifteen_entries():
    return [("entry %d" % n,) for n in range(1, 16)]


class ActivationTest(unittest.TestCase):
    def setUp(self):
        boxes.reset_host()

    def test_ok_closes_with_a_plain_entry_or_calls_a_callback_entry(self):
        f = Called()
        cases = [
            # (what it checks, entry, closed with, callable called with)
            ("plain entry closes with the whole entry", ("A", "x", 3), ("A", "x", 3), None),
            ("3 elements: callable gets None", ("A", "CALLFUNC", f), None, (None,)),
            ("4 elements: callable gets element 3", ("A", "CALLFUNC", f, 42), None, (42,)),
            ("further elements are ignored", ("A", "CALLFUNC", f, 42, "more"), None, (42,)),
            ("a list entry works like a tuple", ["A", "CALLFUNC", f, "arg"], None, ("arg",)),
            ("a str subclass is a string", ("A", Text("CALLFUNC"), f), None, (None,)),
            ("2 elements with CALLFUNC are plain", ("A", "CALLFUNC"), ("A", "CALLFUNC"), None),
            ("a byte string is no CALLFUNC", ("A", b"CALLFUNC", f), ("A", b"CALLFUNC", f), None),
            ("other text is no CALLFUNC", ("A", "callfunc", f), ("A", "callfunc", f), None),
            ("a non-string is no CALLFUNC", ("A", 1, f), ("A", 1, f), None),
            ("a separator is activated like any entry", ("--",), ("--",), None),
        ]
        for what, entry, closed, called in cases:
            with self.subTest(what):
                f.calls.clear()
                box = open_box([("first",), entry], selection=1)
                self.assertIsNone(box["actions"].fire("ok"))
                self.assertEqual(box.closed_with, [] if closed is None else [(closed,)])
                if closed is not None:
                    self.assertIs(box.closed_with[0][0], entry)
                self.assertEqual(f.calls, [] if called is None else [called])

    def test_go_entry_closes_with_an_empty_entry(self):
        # An empty entry is false: it is no callback and the opener gets it back.
        for entry in [(), []]:
            with self.subTest(entry=entry):
                box = open_box([("A",)])
                box.goEntry(entry)
                self.assertEqual(box.closed_with, [(entry,)])
                self.assertIs(box.closed_with[0][0], entry)

    def test_ok_on_an_empty_list_and_back_close_with_none(self):
        cases = [
            ("OK with no row acts as back", [], "actions", "ok"),
            ("back on the first row", [("A",), ("B",)], "cancelaction", "back"),
            ("back on a callback entry", [("A", "CALLFUNC", Called())], "cancelaction", "back"),
        ]
        for what, entries, action_map, action in cases:
            with self.subTest(what):
                box = open_box(entries)
                box[action_map].fire(action)
                self.assertEqual(box.closed_with, [(None,)])

    def test_keys_activate_the_entry_bound_to_their_name(self):
        entries = fifteen_entries()
        cases = [
            # (what it checks, entry count, action, index of the entry chosen or None)
            ("number key 1 is the first entry", 15, "1", 0),
            ("number key 9 is the ninth entry", 15, "9", 8),
            ("number key 0 is the tenth entry", 15, "0", 9),
            ("red is the eleventh entry", 15, "red", 10),
            ("green is the twelfth entry", 15, "green", 11),
            ("yellow is the thirteenth entry", 15, "yellow", 12),
            ("blue is the fourteenth entry", 15, "blue", 13),
            ("text is the fifteenth entry", 15, "text", 14),
            ("red with ten entries does nothing", 10, "red", None),
            ("number key 0 with nine entries does nothing", 9, "0", None),
            ("text with twelve entries does nothing", 12, "text", None),
        ]
        for what, count, action, chosen in cases:
            with self.subTest(what):
                box = open_box(entries[:count])
                self.assertIsNone(box["actions"].fire(action))
                self.assertEqual(box.closed_with, [] if chosen is None else [(entries[chosen],)])

    def test_caller_key_names_are_matched_as_given(self):
        entries = [("A",), ("B",), ("C",)]
        cases = [
            # (what it checks, keys, call, index of the entry chosen or None)
            ("an integer key name never matches a number key", [1, "2", "x"], ("keyNumberGlobal", 1), None),
            ("the string form is looked up", [1, "2", "x"], ("keyNumberGlobal", 2), 1),
            ("goKey looks up the key itself", [1, "2", "x"], ("goKey", 1), 0),
            ("the later of two equal names wins", ["red", "red"], ("keyRed",), 1),
            ("a name absent from keymap does nothing", ["1", "2", "3"], ("goKey", "4"), None),
        ]
        for what, keys, (method, *args), chosen in cases:
            with self.subTest(what):
                box = open_box(entries, keys=keys)
                getattr(box, method)(*args)
                self.assertEqual(box.closed_with, [] if chosen is None else [(entries[chosen],)])

    def test_key_number_global_passes_the_string_form_to_go_key(self):
        looked_up = []

        class RecordingBox(ChoiceBox):
            def goKey(self, key):
                looked_up.append(key)

        cases = [
            # (what it checks, number, key looked up, its type)
            ("an int becomes its digits", 5, "5", str),
            ("zero becomes its digit", 0, "0", str),
            ("an int of two digits", 12, "12", str),
            ("a negative int keeps its sign", -3, "-3", str),
            ("a bool is not a number key", True, "True", str),
            ("a str passes unchanged", "5", "5", str),
            ("a str subclass becomes a plain str", Text("5"), "5", str),
            ("a str subclass's own __str__ is used", Other("5"), "7", str),
            ("any object's __str__ is used", WithStr(), "blue", str),
        ]
        box = open_box([("A",)], cls=RecordingBox)
        for what, number, key, key_type in cases:
            with self.subTest(what):
                looked_up.clear()
                box.keyNumberGlobal(number)
                self.assertEqual(looked_up, [key])
                self.assertIs(type(looked_up[0]), key_type)
        plain = "5"
        box.keyNumberGlobal(plain)
        self.assertIs(looked_up[-1], plain)

    def test_every_step_goes_through_the_screen_so_overrides_take_over(self):
        steps = []

        class Overriding(ChoiceBox):
            def goEntry(self, entry):
                steps.append(("goEntry", entry))

            def cancel(self):
                steps.append(("cancel",))

        class OverridingGoKey(ChoiceBox):
            def goKey(self, key):
                steps.append(("goKey", key))

        class OverridingClose(ChoiceBox):
            def close(self, *retval):
                steps.append(("close",) + retval)

        entries = fifteen_entries()
        cases = [
            # (what it checks, class, action map, action, steps taken)
            ("OK reaches goEntry", Overriding, "actions", "ok", [("goEntry", entries[0])]),
            ("a number key reaches goEntry via goKey", Overriding, "actions", "3", [("goEntry", entries[2])]),
            ("a coloured key reaches goEntry via goKey", Overriding, "actions", "blue", [("goEntry", entries[13])]),
            ("the text key reaches goEntry via goKey", Overriding, "actions", "text", [("goEntry", entries[14])]),
            ("back reaches cancel", Overriding, "cancelaction", "back", [("cancel",)]),
            ("a number key reaches goKey", OverridingGoKey, "actions", "0", [("goKey", "0")]),
            ("red reaches goKey", OverridingGoKey, "actions", "red", [("goKey", "red")]),
            ("green reaches goKey", OverridingGoKey, "actions", "green", [("goKey", "green")]),
            ("yellow reaches goKey", OverridingGoKey, "actions", "yellow", [("goKey", "yellow")]),
            ("blue reaches goKey", OverridingGoKey, "actions", "blue", [("goKey", "blue")]),
            ("text reaches goKey", OverridingGoKey, "actions", "text", [("goKey", "text")]),
            ("OK on a plain entry reaches close", OverridingClose, "actions", "ok", [("close", entries[0])]),
            ("back reaches close", OverridingClose, "cancelaction", "back", [("close", None)]),
        ]
        for what, cls, action_map, action, taken in cases:
            with self.subTest(what):
                steps.clear()
                box = open_box(entries, cls=cls)
                box[action_map].fire(action)
                self.assertEqual(steps, taken)
                self.assertEqual(hostlog.named("close"), [])

    def test_the_method_is_looked_up_before_its_argument_is_made(self):
        # self.goEntry(cursel[0]) and self.goKey(str(number)): Python finds the
        # method first, then evaluates the argument, then calls.
        order = []

        class Observing(ChoiceBox):
            @property
            def goEntry(self):
                order.append("look up goEntry")
                return lambda entry: order.append(("goEntry", entry))

            @property
            def goKey(self):
                order.append("look up goKey")
                return lambda key: order.append(("goKey", key))

        class Row(tuple):
            def __getitem__(self, index):
                order.append(f"cursel[{index}]")
                return tuple.__getitem__(self, index)

        class Number:
            def __str__(self):
                order.append("str(number)")
                return "4"

        box = open_box([("A",)], cls=Observing)
        box["list"].l.getCurrentSelection = lambda: Row([("A",), "1"])
        cases = [
            # (what it checks, the press, what happens in order)
            ("go", box.go, ["look up goEntry", "cursel[0]", ("goEntry", ("A",))]),
            ("keyNumberGlobal", lambda: box.keyNumberGlobal(Number()), ["look up goKey", "str(number)", ("goKey", "4")]),
        ]
        for what, press, expected in cases:
            with self.subTest(what):
                order.clear()
                press()
                self.assertEqual(order, expected)

    def test_ok_on_an_empty_list_reaches_an_overriding_cancel(self):
        steps = []

        class Overriding(ChoiceBox):
            def cancel(self):
                steps.append("cancel")

        open_box([], cls=Overriding).go()
        self.assertEqual(steps, ["cancel"])

    def test_a_method_set_on_the_screen_itself_takes_over(self):
        box = open_box([("A",), ("B",)])
        seen = []
        box.goEntry = seen.append
        box.keyNumberGlobal(2)
        box.go()
        self.assertEqual(seen, [("B",), ("A",)])
        self.assertEqual(box.closed_with, [])

    def test_errors_leave_the_handler_unchanged_and_the_screen_open(self):
        failure = LookupError("from the callback")

        def failing(arg):
            raise failure

        def no_keymap(box):
            del box.keymap

        def broken_content(box):
            box["list"].l = None

        cases = [
            # (what it checks, entries, change to the box, call, exception expected)
            ("the callable's own exception", [("A", "CALLFUNC", failing, 1)], None, ("go",), failure),
            ("a callable of 3 elements", [("A", "CALLFUNC", failing)], None, ("go",), failure),
            ("a callback entry's element 2 not callable", [("A", "CALLFUNC", 5)], None, ("go",), TypeError),
            ("an entry with no length", [("A",)], None, ("goEntry", 5), TypeError),
            ("a row that cannot be indexed", [("A",)], lambda box: box.list.__setitem__(0, 5), ("go",), TypeError),
            ("no content object", [("A",)], broken_content, ("go",), AttributeError),
            ("no keymap", [("A",)], no_keymap, ("keyRed",), AttributeError),
            ("an unhashable key name", [("A",)], None, ("goKey", []), TypeError),
            ("a number with no string form", [("A",)], None, ("keyNumberGlobal", Unprintable()), ValueError),
        ]
        for what, entries, change, (method, *args), expected in cases:
            with self.subTest(what):
                box = open_box(entries)
                if change:
                    change(box)
                if isinstance(expected, BaseException):
                    with self.assertRaises(type(expected)) as raised:
                        getattr(box, method)(*args)
                    self.assertIs(raised.exception, expected)
                else:
                    with self.assertRaises(expected):
                        getattr(box, method)(*args)
                self.assertEqual(box.closed_with, [])

    def test_an_error_from_close_reaches_the_caller(self):
        failure = RuntimeError("close failed")

        class FailingClose(ChoiceBox):
            def close(self, *retval):
                raise failure

        for method in ["go", "cancel", "keyRed"]:
            with self.subTest(method):
                box = open_box([("A",)], keys=["red"], cls=FailingClose)
                with self.assertRaises(RuntimeError) as raised:
                    getattr(box, method)()
                self.assertIs(raised.exception, failure)

    def test_thousands_of_key_presses_keep_nothing(self):
        f = Called()
        arg = object()
        entries = [("plain", object()), ("call", "CALLFUNC", f, arg), ("none", "CALLFUNC", f), ("--",)]
        box = open_box(entries + fifteen_entries()[4:], keys=["1", "red", "text", "0"])
        actions, cancel = box["actions"], box["cancelaction"]
        presses = ["ok", "1", "red", "text", "0", "5", "blue", "up", "down", "left", "right"]

        def press_all():
            for action in presses:
                actions.fire(action)
            cancel.fire("back")
            box.keyNumberGlobal(Text("1"))
            box.goEntry(entries[1])
            f.calls.clear()
            box.closed_with.clear()

        boxes.assert_nothing_kept(self, press_all, [box, f, arg, box.keymap, box.list] + entries)


if __name__ == "__main__":
    unittest.main()
