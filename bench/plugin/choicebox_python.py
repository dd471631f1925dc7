"""The choice box written as a plain Python class, for the benchmark only: the
yardstick that the extension module's own cost is measured against. It makes
the same host calls, in the same order, as the module does."""

from enigma import ePoint, eSize, getDesktop
from Components.ActionMap import NumberActionMap
from Components.config import config
from Components.Label import Label
from Screens.Screen import Screen
from Tools.Directories import fileExists
from Plugins.Extensions.Sonaro.SonaroChoiceList import ChoiceEntryComponent, ChoiceList

screenwidth = getDesktop(0).size().width()


class ChoiceBox(Screen):
    def __init__(self, session, list=None, keys=None, selection=0, text=""):
        Screen.__init__(self, session)
        self.skinName = "SonaroChoiceBox"
        actRes = "HD"
        if screenwidth > 1280:
            actRes = "FHD"
        skinFile = ("/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/" + actRes.lower() + "/"
                    + config.plugins.Sonaro.ActSkin.value + "/" + self.skinName + ".xml")
        if not fileExists(skinFile):
            skinFile = ("/usr/lib/enigma2/python/Plugins/Extensions/Sonaro/skins/" + actRes.lower()
                        + "/Kelo_" + actRes + "/" + self.skinName + ".xml")
        with open(skinFile, "r") as f:
            self.skin = f.read()
        self["text"] = Label(_(text))
        self["background"] = Label()
        self.list = []
        if keys is None:
            self.__keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
                           "red", "green", "yellow", "blue", "text"] + (len(list) - 10) * [""]
        else:
            self.__keys = keys + (len(list) - len(keys)) * [""]
        self.keymap = {}
        pos = 0
        for x in list:
            strpos = str(self.__keys[pos])
            self.list.append(ChoiceEntryComponent(key=strpos, text=x))
            if self.__keys[pos] != "":
                self.keymap[self.__keys[pos]] = list[pos]
            pos += 1
        self["list"] = ChoiceList(list=self.list, selection=selection)
        self["actions"] = NumberActionMap(["WizardActions", "InputActions", "ColorActions"], {
            "ok": self.go,
            "1": self.keyNumberGlobal, "2": self.keyNumberGlobal, "3": self.keyNumberGlobal,
            "4": self.keyNumberGlobal, "5": self.keyNumberGlobal, "6": self.keyNumberGlobal,
            "7": self.keyNumberGlobal, "8": self.keyNumberGlobal, "9": self.keyNumberGlobal,
            "0": self.keyNumberGlobal,
            "red": self.keyRed, "green": self.keyGreen, "yellow": self.keyYellow,
            "blue": self.keyBlue, "text": self.keyText,
            "up": self.up, "down": self.down, "left": self.left, "right": self.right,
        }, -1)
        self["cancelaction"] = NumberActionMap(["WizardActions", "InputActions", "ColorActions"], {
            "back": self.cancel,
        }, -1)

    def autoResize(self):
        desktop_w = getDesktop(0).size().width()
        desktop_h = getDesktop(0).size().height()
        count = len(self.list)
        itemheight = self["list"].getItemHeight()
        if count > 15:
            count = 15
        if not self["text"].text:
            textsize = (520, 0)
            listsize = (520, itemheight * count)
            self["list"].instance.move(ePoint(0, 0))
            self["list"].instance.resize(eSize(*listsize))
        else:
            textsize = self["text"].getSize()
            if textsize[0] < textsize[1]:
                textsize = (textsize[1], textsize[0] + 10)
            if textsize[0] > 520:
                textsize = (textsize[0], textsize[1] + itemheight)
            else:
                textsize = (520, textsize[1] + itemheight)
            listsize = (textsize[0], itemheight * count)
            self["text"].instance.resize(eSize(*textsize))
            self["text"].instance.move(ePoint(10, 10))
            self["list"].instance.move(ePoint(0, textsize[1]))
            self["list"].instance.resize(eSize(*listsize))
        wsizex = textsize[0]
        wsizey = textsize[1] + listsize[1]
        wsize = (wsizex, wsizey)
        self.instance.resize(eSize(*wsize))
        self.instance.move(ePoint((desktop_w - wsize[0]) // 2, (desktop_h - wsize[1]) // 2))

    def left(self):
        if len(self["list"].list) > 0:
            while 1:
                self["list"].instance.moveSelection(self["list"].instance.pageUp)
                if self["list"].l.getCurrentSelection()[0][0] != "--" \
                        or self["list"].l.getCurrentSelectionIndex() == 0:
                    break

    def right(self):
        if len(self["list"].list) > 0:
            while 1:
                self["list"].instance.moveSelection(self["list"].instance.pageDown)
                if self["list"].l.getCurrentSelection()[0][0] != "--" \
                        or self["list"].l.getCurrentSelectionIndex() == len(self["list"].list) - 1:
                    break

    def up(self):
        if len(self["list"].list) > 0:
            while 1:
                self["list"].instance.moveSelection(self["list"].instance.moveUp)
                if self["list"].l.getCurrentSelection()[0][0] != "--" \
                        or self["list"].l.getCurrentSelectionIndex() == 0:
                    break

    def down(self):
        if len(self["list"].list) > 0:
            while 1:
                self["list"].instance.moveSelection(self["list"].instance.moveDown)
                if self["list"].l.getCurrentSelection()[0][0] != "--" \
                        or self["list"].l.getCurrentSelectionIndex() == len(self["list"].list) - 1:
                    break

    def keyNumberGlobal(self, number):
        self.goKey(str(number))

    def go(self):
        cursel = self["list"].l.getCurrentSelection()
        if cursel:
            self.goEntry(cursel[0])
        else:
            self.cancel()

    def goEntry(self, entry):
        if entry and len(entry) > 3 and isinstance(entry[1], str) and entry[1] == "CALLFUNC":
            arg = entry[3]
            entry[2](arg)
        elif entry and len(entry) > 2 and isinstance(entry[1], str) and entry[1] == "CALLFUNC":
            entry[2](None)
        else:
            self.close(entry)

    def goKey(self, key):
        if key in self.keymap:
            entry = self.keymap[key]
            self.goEntry(entry)

    def keyRed(self):
        self.goKey("red")

    def keyGreen(self):
        self.goKey("green")

    def keyYellow(self):
        self.goKey("yellow")

    def keyBlue(self):
        self.goKey("blue")

    def keyText(self):
        self.goKey("text")

    def cancel(self):
        self.close(None)
