"""Stand-in for the host's text label."""

from hostlog import record
from Screens.Screen import Window


class Label:
    # What getSize() reports until a test sets `reported_size` on the label.
    default_reported_size = (300, 40)

    def __init__(self, text=""):
        record("Label", text)
        self.text = text
        self.reported_size = Label.default_reported_size
        self.instance = Window("label")

    def getSize(self):
        record("label.getSize")
        return self.reported_size
