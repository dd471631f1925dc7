"""Python code that turns the box's own calls against it: loops made of aliased
methods, and lookups whose comparisons change the screen underneath them. Each
case runs in a child interpreter of its own, so that a crash fails the case
instead of ending the whole run."""

import unittest

from subprocess_runs import run_snippet


class RunawayRecursionTest(unittest.TestCase):
    """A subclass that puts one of the box's methods under another one's name
    makes the box's calls loop; as in plain Python, that ends in RecursionError
    and the interpreter carries on."""

    CASES = [
        # (what it checks, the aliasing class body line, entries, keys, the key press)
        ("close is goEntry, OK on a plain entry", "close = ChoiceBox.goEntry", [["A"]], None, "box.go()"),
        ("cancel is go, OK on an empty list", "cancel = ChoiceBox.go", [], None, "box.go()"),
        ("goKey is keyNumberGlobal, the red key", "goKey = ChoiceBox.keyNumberGlobal",
         [["A"]], ["red"], "box.keyRed()"),
        ("goEntry is goKey, a number key", "goEntry = ChoiceBox.goKey", ["1"], None, "box.keyNumberGlobal(1)"),
    ]

    def test_aliased_methods_that_loop_raise_recursion_error(self):
        for what, alias, entries, keys, press in self.CASES:
            with self.subTest(what):
                outcome = run_snippet(self, f"""
                    import boxes
                    from boxes import ChoiceBox

                    class Looping(ChoiceBox):
                        {alias}

                    box = boxes.open_box({entries!r}, keys={keys!r}, cls=Looping)
                    outcomes = []
                    for _ in range(2):  # the guard is left as it was found
                        try:
                            {press}
                            outcomes.append(None)
                        except RecursionError as error:
                            outcomes.append(type(error).__name__)
                    print(json.dumps([outcomes, box.closed_with]))
                """)
                self.assertEqual(outcome, [["RecursionError", "RecursionError"], []])


class LookupThatReplacesTheScreenDictTest(unittest.TestCase):
    """A key in the class namespace whose hash equals the attribute's name is
    compared with the name while the class is searched; its __eq__ can replace
    the screen's __dict__ and free the old one. The box reads the screen as the
    interpreter does: the class first, then whatever dict the screen has then."""

    CASES = [
        # (what it checks, attribute name, the key press, how the box closed)
        ("an attribute read (self.keymap)", "keymap", "box.keyRed()", [[["new"]]]),
        ("a method call (self.close)", "close", "box.keyGreen()", [[["old green"]]]),
    ]

    def test_the_dict_in_place_after_the_class_lookup_is_the_one_read(self):
        for what, name, press, closed in self.CASES:
            with self.subTest(what):
                outcome = run_snippet(self, f"""
                    import gc
                    import boxes
                    from boxes import ChoiceBox

                    armed = []

                    class Hostile:
                        def __hash__(self):
                            return hash({name!r})

                        def __eq__(self, other):
                            if armed:
                                box = armed.pop()
                                # The old dict's last reference goes here.
                                box.__dict__ = dict(box.__dict__, keymap={{"red": ["new"]}}, replaced=True)
                                gc.collect()
                            return False

                    Replacing = type(ChoiceBox)("Replacing", (ChoiceBox,), {{Hostile(): None}})
                    box = boxes.open_box([["old red"], ["old green"]], keys=["red", "green"], cls=Replacing)
                    box.padding = [list(range(100)) for _ in range(20)]
                    Replacing.touched = True  # a fresh class lookup for the name
                    armed.append(box)
                    {press}
                    print(json.dumps([box.closed_with, vars(box).get("replaced", False)]))
                """)
                self.assertEqual(outcome, [closed, True])


if __name__ == "__main__":
    unittest.main()
