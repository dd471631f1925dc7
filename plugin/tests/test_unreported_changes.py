"""Changes the interpreter makes without telling its watchers, and objects the
program drops, against what the box remembers between calls.

A class whose metaclass defines its own mro() loses its version tag without
any watcher hearing of it (on 3.12 and 3.13), and from then on none of its
changes is reported; a dict with a key that is not an exact str runs that
key's __eq__ at every lookup. The box must answer as plain Python does all the
same, never read a freed object, and keep nothing alive that the program let
go. Each case runs in a child interpreter of its own, so that a crash (or, in
the sanitizer build, a use after free) fails the case.
"""

import textwrap
import unittest

from subprocess_runs import run_snippet


def run_pieces(test, *pieces):
    """Runs the pieces of code one after the other in a child interpreter."""
    return run_snippet(test, "".join(textwrap.dedent(piece) for piece in pieces))


# A metaclass with an mro() of its own, which only asks type's.
OWN_MRO = """
    class OwnMro(type):
        def mro(cls):
            return super().mro()
"""


class MetaclassWithItsOwnMroTest(unittest.TestCase):
    def test_a_replaced_method_of_a_class_whose_changes_go_unreported_is_the_one_called(self):
        cases = [
            # (what it checks, snippet that sets up `change()` and `press()`, what is seen after)
            ("__enter__ of the skin file's class", """
                import builtins

                class File(metaclass=OwnMro):
                    def __enter__(self):
                        seen.append("first __enter__")
                        return self

                    def __exit__(self, *exc):
                        seen.append("__exit__")

                    def read(self):
                        return "<screen/>"

                builtins.open = lambda path, mode="r": File()

                def press():
                    ChoiceBox(boxes.Session(), [("A",)])

                def change():
                    File.__bases__ = File.__bases__  # tag gone, no watcher told
                    def other_enter(self):
                        seen.append("other __enter__")
                        return self
                    File.__enter__ = other_enter     # the first one is freed
             """, ["other __enter__", "__exit__"]),
            ("__missing__ of the screen's class", """
                class Box(ChoiceBox, metaclass=type("Meta", (OwnMro, type(ChoiceBox)), {})):
                    def __missing__(self, key):
                        seen.append("first __missing__")
                        return widget

                box = boxes.open_box([("A",), ("B",)], cls=Box)
                widget = box.pop("list")

                def press():
                    box.down()

                def change():
                    Box.__bases__ = Box.__bases__
                    def other_missing(self, key):
                        seen.append("other __missing__")
                        return widget
                    Box.__missing__ = other_missing
             """, ["other __missing__"] * 4),
        ]
        for what, setup, after in cases:
            with self.subTest(what):
                outcome = run_pieces(self, OWN_MRO, """
                    import gc
                    import boxes
                    from boxes import ChoiceBox
                    seen = []
                """, setup, """
                    press()
                    press()
                    change()
                    gc.collect()
                    seen.clear()
                    press()
                    print(json.dumps(seen))
                """)
                self.assertEqual(outcome, after)

    def test_a_base_brought_in_later_is_what_the_box_reads(self):
        outcome = run_pieces(self, OWN_MRO, """
            import boxes, hostlog
            from boxes import ChoiceBox

            seen = []

            class Mixin:
                keymap = property(lambda self: {"red": ("from the mixin",)})
                list = property(lambda self: [("row",)] * 7)

                def __getitem__(self, key):
                    seen.append(key)
                    return dict.__getitem__(self, key)

            class Box(ChoiceBox, metaclass=type("Meta", (OwnMro, type(ChoiceBox)), {})):
                pass

            box = boxes.open_box([("A",), ("B",)], keys=["red", "green"], text="p", cls=Box)
            for _ in range(2):
                box.keyRed()
                box.autoResize()
            box.closed_with.clear()
            Box.__bases__ = (Mixin, ChoiceBox)
            hostlog.clear()
            box.keyRed()
            box.autoResize()
            sized = [call[2:] for call in hostlog.calls if call[:2] == ("resize", "list")]
            print(json.dumps([box.closed_with, sized, seen]))
        """)
        # 7 rows of 30 pixels; every self[...] goes through the mixin's __getitem__.
        self.assertEqual(outcome, [[[["from the mixin"]]], [[520, 210]],
                                   ["list", "text", "text", "text", "text", "list", "list"]])

    def test_a_base_brought_in_while_a_box_is_built_is_what_its_next_row_uses(self):
        outcome = run_pieces(self, OWN_MRO, """
            import boxes
            from boxes import ChoiceBox, module

            kept = {}

            class Mixin:
                # Stores in the __dict__ as well, where a stale answer would look.
                keymap = property(lambda self: kept, lambda self, value: vars(self).update(keymap=value))

            class Box(ChoiceBox, metaclass=type("Meta", (OwnMro, type(ChoiceBox)), {})):
                pass

            boxes.open_box([("A",), ("B",)], keys=["red", "green"], cls=Box)
            component = module.ChoiceEntryComponent

            def second_row_brings_in_the_mixin(key="", text=None):
                if text == ("D",):
                    Box.__bases__ = (Mixin, ChoiceBox)
                return component(key=key, text=text)

            module.ChoiceEntryComponent = second_row_brings_in_the_mixin
            box = boxes.open_box([("C",), ("D",)], keys=["red", "green"], cls=Box)
            print(json.dumps([kept, vars(box)["keymap"]]))
        """)
        self.assertEqual(outcome, [{"green": ["D"]}, {"red": ["C"]}])

class KeysThatAreNotStrTest(unittest.TestCase):
    """A key with the hash of a name, met before the name in a dict, has its
    __eq__ asked at every lookup of that name, and wins once it answers True."""

    def test_the_key_is_asked_at_every_lookup(self):
        cases = [
            # (what it checks, the name, the snippet that places the key and defines press(), outcomes)
            ("a global of the module (Label)", "Label", """
                namespace = vars(module)
                kept = dict(namespace)
                namespace.clear()
                namespace[Colliding()] = lambda text="": ("impostor", text)
                namespace.update(kept)

                def press():
                    box = boxes.open_box([("A",)], text="p")
                    return [box[key][0] if type(box[key]) is tuple else "Label" for key in ("text", "background")]
            """, [["Label", "Label"], ["impostor", "impostor"], ["impostor", "impostor"]]),
            ("an attribute in the screen's __dict__ (keymap)", "keymap", """
                box = boxes.open_box([("A",)], keys=["red"])
                box.__dict__ = {Colliding(): {"red": ("impostor",)}, **vars(box)}

                def press():
                    box.keyRed()
                    return box.closed_with.pop()
            """, [[["A"]], [["impostor"]], [["impostor"]]]),
            ("an item of the screen (list)", "list", """
                box = boxes.open_box([("A",)])
                impostor = boxes.open_box([("impostor",)])["list"]
                items = dict(box)
                box.clear()
                box[Colliding()] = impostor
                box.update(items)

                def press():
                    box.go()
                    return box.closed_with.pop()
            """, [[["A"]], [["impostor"]], [["impostor"]]]),
        ]
        for what, name, setup, outcomes in cases:
            with self.subTest(what):
                outcome = run_pieces(self, f"""
                    import boxes
                    from boxes import module

                    asked = []
                    equal = []

                    class Colliding:
                        def __hash__(self):
                            return hash({name!r})

                        def __eq__(self, other):
                            asked.append(other)
                            return bool(equal)
                """, setup, """
                    outcomes = []
                    for round in range(3):
                        asked.clear()
                        outcomes.append([press(), len(asked) > 0])
                        equal.append(True)
                    print(json.dumps(outcomes))
                """)
                self.assertEqual(outcome, [[each, True] for each in outcomes])


class DroppedObjectsTest(unittest.TestCase):
    """What the box remembered of a class keeps nothing alive: once the program
    drops the class, it is freed, with whatever its namespace held."""

    def test_a_dropped_class_is_freed(self):
        cases = [
            # (what it checks, snippet that defines `use(cls)` and the class's bases)
            ("the skin file's class", """
                import builtins
                class Base:
                    def __enter__(self):
                        return self
                    def __exit__(self, *exc):
                        pass
                    def read(self):
                        return "<screen/>"
                def use(cls):
                    builtins.open = lambda path, mode="r": cls()
                    for _ in range(2):
                        ChoiceBox(boxes.Session(), [("A",)])
                    builtins.open = support.skin_files
            """),
            ("the screen's class", """
                Base = ChoiceBox
                def use(cls):
                    box = boxes.open_box([("A",), ("B",)], keys=["red"], cls=cls)
                    for _ in range(2):
                        box.keyRed()
                        box.down()
                        box.autoResize()
            """),
        ]
        for what, setup in cases:
            with self.subTest(what):
                outcome = run_pieces(self, """
                    import gc
                    import boxes, hostlog, support
                    from boxes import ChoiceBox
                    from Screens.Screen import ScreenMeta

                    freed = []

                    class Sentinel:
                        def __del__(self):
                            freed.append(True)
                """, setup, """
                    use(type(Base)("Dropped", (Base,), {"marker": Sentinel()}))
                    hostlog.clear()
                    ScreenMeta.created.clear()  # the stand-in's record of classes made
                    gc.collect()
                    print(json.dumps(freed))
                """)
                self.assertEqual(outcome, [True])


if __name__ == "__main__":
    unittest.main()
