"""Stand-in for the radio plugin's list module: rows and a list widget with a cursor."""

from hostlog import record
from Screens.Screen import Window


def ChoiceEntryComponent(key="", text=None):
    record("ChoiceEntryComponent", key, text)
    # Element 0 of a row is the entry itself, as the real rows are built.
    return (text, key)


class Listbox(Window):
    """The GUI listbox: moves the cursor of its content; stops at the ends unless `wrap`."""

    moveUp, moveDown, pageUp, pageDown = "moveUp", "moveDown", "pageUp", "pageDown"

    def __init__(self, content, page_size=5, wrap=False):
        super().__init__("list")
        self.content = content
        self.page_size = page_size
        self.wrap = wrap

    def moveSelection(self, direction):
        record("moveSelection", direction)
        rows = len(self.content.rows)
        if rows == 0:
            return
        step = {"moveUp": -1, "moveDown": 1,
                "pageUp": -self.page_size, "pageDown": self.page_size}[direction]
        index = self.content.index + step
        if self.wrap:
            index %= rows
        self.content.index = max(0, min(rows - 1, index))


class Content:
    def __init__(self, rows, index):
        self.rows = rows
        self.index = index

    def getCurrentSelection(self):
        record("getCurrentSelection")
        if 0 <= self.index < len(self.rows):
            return self.rows[self.index]
        return None

    def getCurrentSelectionIndex(self):
        record("getCurrentSelectionIndex")
        return self.index


class ChoiceList:
    item_height = 30

    def __init__(self, list=None, selection=0):
        record("ChoiceList", list, selection)
        self.list = list
        self.l = Content(list, selection if isinstance(selection, int) else 0)
        self.instance = Listbox(self.l)

    def getItemHeight(self):
        record("getItemHeight")
        return self.item_height
