"""The arrow keys: moving the cursor by a row or a page, on past separators."""

import unittest

import boxes
import hostlog
from boxes import ChoiceBox, cursor, open_box

UP, DOWN, PAGE_UP, PAGE_DOWN = "moveUp", "moveDown", "pageUp", "pageDown"


class WithMissing(ChoiceBox):
    """A screen that hands out its list widget through __missing__."""

    def __missing__(self, name):
        self.missing.append(name)
        return self.widget

    @property
    def missing(self):
        return self.__dict__.setdefault("_missing", [])


def rows(texts):
    return [(text,) for text in texts]


class MovementTest(unittest.TestCase):
    def setUp(self):
        boxes.reset_host()

    def test_arrows_move_once_and_on_past_separators(self):
        cases = [
            # (what it checks, display texts, start, method, moves made, where the cursor ends,
            #  index reads)
            ("down onto an ordinary row moves once", "A B C", 0, "down", [DOWN], 1, 0),
            ("up onto an ordinary row moves once", "A B C", 2, "up", [UP], 1, 0),
            ("down skips a separator", "A -- B", 0, "down", [DOWN, DOWN], 2, 1),
            ("up skips a separator", "A -- B", 2, "up", [UP, UP], 0, 1),
            ("down across 3 separators moves 4 times", "A -- -- -- B", 0, "down", [DOWN] * 4, 4, 3),
            ("up across 3 separators moves 4 times", "A -- -- -- B", 4, "up", [UP] * 4, 0, 3),
            ("down stops on a separator at the end", "A --", 0, "down", [DOWN], 1, 1),
            ("up stops on a separator at the start", "-- A", 1, "up", [UP], 0, 1),
            ("right stops on the last row after a run", "A B C -- -- -- -- --", 0, "right", [PAGE_DOWN] * 2, 7, 2),
            ("left stops on row 0 after a run", "-- -- -- -- -- -- A", 6, "left", [PAGE_UP] * 2, 0, 2),
            ("right lands past a run on an ordinary row", "A -- -- -- -- -- B C", 0, "right",
             [PAGE_DOWN] * 2, 7, 1),
            ("a page that lands on an ordinary row moves once", "A B C D E F G", 0, "right", [PAGE_DOWN], 5, 0),
            ("left from the first page goes to row 0", "A B C D E F G", 3, "left", [PAGE_UP], 0, 0),
            ("only separators: down runs to the last row", "-- -- --", 0, "down", [DOWN, DOWN], 2, 2),
            ("only separators: up runs to row 0", "-- -- --", 2, "up", [UP, UP], 0, 2),
            ("only separators, already last: one move", "-- -- --", 2, "down", [DOWN], 2, 1),
            ("only separators, already first: one move", "-- -- --", 0, "up", [UP], 0, 1),
            ("only separators, already last: one page", "-- -- --", 2, "right", [PAGE_DOWN], 2, 1),
            ("only separators, already first: one page", "-- -- --", 0, "left", [PAGE_UP], 0, 1),
            ("three dashes are an ordinary row", "A --- B", 0, "down", [DOWN], 1, 0),
            ("a blank before the dashes is an ordinary row", "A _-- B", 0, "down", [DOWN], 1, 0),
        ]
        for what, texts, start, method, moves, end, index_reads in cases:
            with self.subTest(what):
                box = open_box(rows(text.replace("_", " ") for text in texts.split()), selection=start)
                self.assertIsNone(getattr(box, method)())
                self.assertEqual([call[1] for call in hostlog.named("moveSelection")], moves)
                self.assertEqual(cursor(box), end)
                self.assertEqual(len(hostlog.named("getCurrentSelectionIndex")), index_reads)
                self.assertEqual(box.closed_with, [])

    def test_display_texts_that_are_no_strings_are_ordinary_rows(self):
        cases = [
            ("None", None),
            ("a number", 5),
            ("a byte string", b"--"),
            ("a list of the dashes", ["--"]),
        ]
        for what, text in cases:
            with self.subTest(what):
                box = open_box([("A",), (text,), ("B",)])
                box.down()
                self.assertEqual(cursor(box), 1)

    def test_a_separator_is_recognised_in_a_list_entry_and_a_str_subclass(self):
        class Text(str):
            pass

        for what, entry in [("list entry", ["--", "x"]), ("str subclass", (Text("--"),))]:
            with self.subTest(what):
                box = open_box([("A",), entry, ("B",)])
                box.down()
                self.assertEqual(cursor(box), 2)

    def test_the_separator_test_is_the_display_texts_own_not_equal(self):
        # `getCurrentSelection()[0][0] != "--"`: a text type may answer != and ==
        # differently; != is the one asked.
        asked = []

        class Text(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                asked.append("==")
                return self.answer_eq

            def __ne__(self, other):
                asked.append("!=")
                return self.answer_ne

        cases = [
            # (what it checks, == answers, != answers, moves made, where the cursor ends)
            ("'--' that != calls different is a row to rest on", True, True, [DOWN], 1),
            ("a text that != calls equal is skipped", False, False, [DOWN, DOWN], 2),
        ]
        for what, answer_eq, answer_ne, moves, end in cases:
            with self.subTest(what):
                text = Text("--" if answer_eq else "x")
                text.answer_eq, text.answer_ne = answer_eq, answer_ne
                box = open_box([("A",), (text,), ("B",)])
                asked.clear()
                box.down()
                self.assertEqual([call[1] for call in hostlog.named("moveSelection")], moves)
                self.assertEqual(cursor(box), end)
                self.assertEqual(asked, ["!="])

    def test_display_texts_equal_to_the_dashes_by_value_are_separators(self):
        cases = [
            # (what it checks, display text, where the cursor ends)
            ("dashes made at run time", "".join(["-", "-"]), 2),
            ("two characters of a wider kind", "\u2014-", 1),
            ("a character beyond the basic plane", "\U0001F600-", 1),
            ("the same length, other characters", "-_", 1),
        ]
        for what, text, end in cases:
            with self.subTest(what):
                box = open_box([("A",), (text,), ("B",)])
                box.down()
                self.assertEqual(cursor(box), end)

    def test_the_stop_index_is_compared_by_its_own_equality(self):
        # "-- -- --" from row 0: the first index read decides whether the move
        # on row 1 already stands on the last row (index == 2).
        class Index(int):
            pass

        cases = [
            # (what it checks, first index answered, moves made)
            ("the last index", 2, 1),
            ("another index", 1, 2),
            ("an int subclass of the last index", Index(2), 1),
            ("a float equal to it", 2.0, 1),
            ("beyond a machine word, same low bits", 2**64 + 2, 2),
            ("far below zero", -(2**64) + 2, 2),
            ("minus one", -1, 2),
        ]
        for what, first, moves in cases:
            with self.subTest(what):
                box = open_box(rows(["--", "--", "--"]))
                content = box["list"].l
                read_index = content.getCurrentSelectionIndex
                answers = [first]
                content.getCurrentSelectionIndex = lambda: answers.pop() if answers else read_index()
                box.down()
                self.assertEqual([call[1] for call in hostlog.named("moveSelection")], [DOWN] * moves)

    def test_an_empty_list_makes_no_move(self):
        for method in ["up", "down", "left", "right"]:
            with self.subTest(method):
                box = open_box([])
                self.assertIsNone(getattr(box, method)())
                self.assertEqual(hostlog.named("moveSelection"), [])

    def test_a_wrapping_listbox_is_followed_around_the_end(self):
        cases = [
            ("down wraps onto a separator and on", "-- A B", 2, "down", [DOWN, DOWN], 1),
            ("up wraps onto a separator and on", "A B --", 0, "up", [UP, UP], 1),
        ]
        for what, texts, start, method, moves, end in cases:
            with self.subTest(what):
                box = open_box(rows(texts.split()), selection=start)
                box["list"].instance.wrap = True
                getattr(box, method)()
                self.assertEqual([call[1] for call in hostlog.named("moveSelection")], moves)
                self.assertEqual(cursor(box), end)

    def test_the_stop_index_is_counted_after_the_index_is_read(self):
        # The host adds a row while the index is read: the new last row is the stop.
        box = open_box(rows(["A", "--"]))
        content = box["list"].l
        read_index = content.getCurrentSelectionIndex

        def index_then_grow():
            index = read_index()
            if len(box.list) == 2:
                box.list.append(("B",))
            return index

        content.getCurrentSelectionIndex = index_then_grow
        box.down()
        self.assertEqual([call[1] for call in hostlog.named("moveSelection")], [DOWN, DOWN])
        self.assertEqual(cursor(box), 2)

    def test_the_widget_is_taken_from_the_screen_for_every_use(self):
        lookups = []

        class CountingBox(ChoiceBox):
            def __getitem__(self, name):
                lookups.append(name)
                return super().__getitem__(name)

        cases = [
            # (what it checks, display texts, method, lookups of "list")
            # the row count, then per move: method, direction, row; on a separator: index
            # (and the row count again for down and right)
            ("empty list: the row count only", "", "down", 1),
            ("one move onto an ordinary row", "A B", "down", 1 + 3),
            ("down across a separator", "A -- B", "down", 1 + 5 + 3),
            ("up across a separator", "B -- A", "up", 1 + 4 + 3),
            ("right onto a separator at the end", "A --", "right", 1 + 5),
        ]
        for what, texts, method, expected in cases:
            with self.subTest(what):
                start = 2 if method == "up" else 0
                box = open_box(rows(texts.split()), selection=start, cls=CountingBox)
                lookups.clear()
                getattr(box, method)()
                self.assertEqual(lookups, ["list"] * expected)

    def test_item_access_follows_the_screen_class_as_it_is_at_each_use(self):
        lookups = []

        def counting_getitem(screen, name):
            lookups.append(name)
            return dict.__getitem__(screen, name)

        class Later(ChoiceBox):
            pass

        box = open_box(rows(["A", "B", "C"]), cls=Later)
        box.down()
        Later.__getitem__ = counting_getitem
        box.down()
        self.assertEqual(lookups, ["list"] * 4)
        del Later.__getitem__
        box.up()
        self.assertEqual(lookups, ["list"] * 4)
        self.assertEqual(cursor(box), 1)

    def test_a_widget_supplied_by_missing_is_used(self):
        box = open_box(rows(["A", "B", "C"]), cls=WithMissing)
        widget = dict.pop(box, "list")
        box.widget = widget
        box.down()
        self.assertEqual(widget.l.index, 1)
        self.assertEqual(box.missing, ["list"] * 4)

    def test_a_widget_replaced_during_the_move_is_the_one_used_next(self):
        # The listbox swaps in another widget when it moves: the separator test, the
        # index and the next move all go to the new widget.
        box = open_box(rows(["A", "--", "B"]))
        replacement = boxes.ChoiceList(list=[(entry, "") for entry in rows(["X", "--", "--", "Y"])], selection=1)
        first = box["list"].instance
        move = first.moveSelection

        def move_and_replace(direction):
            move(direction)
            dict.__setitem__(box, "list", replacement)

        first.moveSelection = move_and_replace
        box.down()
        self.assertEqual(first.content.index, 1)
        self.assertEqual(replacement.l.index, 3)

    def test_errors_leave_the_method_with_the_cursor_where_the_last_move_put_it(self):
        failure = RuntimeError("listbox failed")

        def failing_move(box):
            def move(direction):
                raise failure
            box["list"].instance.moveSelection = move

        def second_move_fails(box):
            move = box["list"].instance.moveSelection
            moves = []

            def move_once(direction):
                if moves:
                    raise failure
                moves.append(direction)
                move(direction)
            box["list"].instance.moveSelection = move_once

        cases = [
            # (what it checks, change to the box, exception, cursor after)
            ("the listbox's own exception", failing_move, failure, 0),
            ("a failing second move keeps the first", second_move_fails, failure, 1),
            ("no row under the cursor", lambda box: setattr(box["list"].l, "getCurrentSelection", lambda: None),
             TypeError, 1),
            ("a listbox without moveSelection", lambda box: setattr(box["list"], "instance", object()),
             AttributeError, 0),
            ("no row list on the widget", lambda box: delattr(box["list"], "list"), AttributeError, 0),
        ]
        for what, change, expected, after in cases:
            with self.subTest(what):
                box = open_box(rows(["A", "--", "B"]))
                change(box)
                if isinstance(expected, BaseException):
                    with self.assertRaises(type(expected)) as raised:
                        box.down()
                    self.assertIs(raised.exception, expected)
                else:
                    with self.assertRaises(expected):
                        box.down()
                self.assertEqual(cursor(box), after)

    def test_thousands_of_arrow_presses_keep_nothing(self):
        entries = rows(["A", "--", "--", "B", "--", "C", "D", "--"])
        box = open_box(entries)
        widget = box["list"]

        def press_all():
            for method in ["down", "down", "right", "up", "left", "up", "down", "right", "left"]:
                getattr(box, method)()

        boxes.assert_nothing_kept(self, press_all, [box, widget, widget.l, widget.instance, box.list] + entries)


if __name__ == "__main__":
    unittest.main()
